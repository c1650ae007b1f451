# The JavaScript packages that web/package-lock.json pins (the chart library,
# three.js, the browser tests' driver), installed into web/node_modules by
# npm ci: the one place that runs it, for every build tree that needs them
# (the report's embedding, the explorer's site, the browser tests).
#
# npm ci writes node_modules/.package-lock.json last; newer than the lockfile
# and package.json, it says that node_modules holds what the lockfile pins.
# The installation is shared by every build tree: a tree that finds it up to
# date leaves it alone, and the lock on the lockfile keeps two trees' (or two
# make steps') npm runs apart.
#
# Defines the target qel_web_packages and QEL_WEB_DIR, QEL_WEB_PACKAGES_STAMP.
include_guard(GLOBAL)

find_program(QEL_NPM NAMES npm REQUIRED DOC "npm, to install web/package-lock.json")
find_program(QEL_FLOCK NAMES flock REQUIRED DOC "flock (util-linux), so that two builds do not run npm ci at once")

set(QEL_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(QEL_WEB_PACKAGES_STAMP ${QEL_WEB_DIR}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${QEL_WEB_PACKAGES_STAMP}
  COMMAND ${QEL_FLOCK} ${QEL_WEB_DIR}/package-lock.json sh -c
          "{ [ node_modules/.package-lock.json -nt package-lock.json ] && [ node_modules/.package-lock.json -nt package.json ]; } || exec \"$0\" ci --no-audit --no-fund --loglevel=error"
          ${QEL_NPM}
  WORKING_DIRECTORY ${QEL_WEB_DIR}
  DEPENDS ${QEL_WEB_DIR}/package.json ${QEL_WEB_DIR}/package-lock.json
  COMMENT "npm ci in web/: the pinned JavaScript packages"
  VERBATIM)
add_custom_target(qel_web_packages DEPENDS ${QEL_WEB_PACKAGES_STAMP})
