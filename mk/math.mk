# The elementary functions' tests compare every result with GNU MPFR, and the
# table generators in tools/mathgen are MPFR programs.
DEPS += libmpfr-dev libgmp-dev
