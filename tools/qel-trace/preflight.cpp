/*
 * Turns facts about paths, file headers and the plan into sentences for the user, and an empty
 * result means that no objection was found. A library path is judged first by its file system
 * entry and then by its first 4096 bytes, which Identify sorts by format and processor. The output
 * path is judged by its nearest existing ancestor, and leftover files by their names alone until
 * one matches. EstimateFootprint turns a plan into byte counts, which FootprintWarnings compares
 * with fixed limits and the free space and words with Bytes. The functions share no state, only
 * constants and the processor names that two of them must spell alike.
 */
#include "preflight.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "base/numbers.h"
#include "output/files.h"
#include "output/output_files.h"
#include "platform/platform.h"

namespace qel::trace {

namespace fs = std::filesystem;

// The lead byte gives the sequence's length and the smallest code point that needs that length;
// the bytes after it are then folded in and the result is tested against the range. Empty text has
// no problem.
std::optional<std::string> Utf8Problem(const std::string& text) {
  // RFC 3629: one to four bytes, no overlong forms, no surrogates
  // (U+D800-DFFF), nothing above U+10FFFF.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    std::size_t length = 0;
    std::uint32_t low = 0;
    // Lead bytes in no branch keep length 0 and are refused: 0x80 to 0xbf only continue a
    // sequence, 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 upwards would exceed
    // U+10FFFF.
    if (c < 0x80)
      length = 1;
    else if (c >= 0xc2 && c <= 0xdf)
      length = 2, low = 0x80;
    else if (c >= 0xe0 && c <= 0xef)
      length = 3, low = 0x800;
    else if (c >= 0xf0 && c <= 0xf4)
      length = 4, low = 0x10000;
    // One message serves the three tests below, so a sequence that breaks in its third byte is
    // still reported by its lead byte and that byte's offset.
    char where[64];
    std::snprintf(where, sizeof where, "byte 0x%02x at offset %zu is not UTF-8", c, i);
    if (length == 0 || i + length > n) return std::string(where);
    // Masks off the length marker: 0x1f, 0x0f or 0x07 for two, three or four bytes. For c3 a9,
    // 0xc3 & 0x1f is 3, and 3 << 6 | 0x29 gives 0xe9.
    std::uint32_t code = length == 1 ? c : c & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return std::string(where);
      code = code << 6 | (s[i + k] & 0x3f);
    }
    // The lower bound catches the overlong forms that the lead byte lets through: e0 80 80 decodes
    // to 0, below 0x800.
    if (length > 1 && (code < low || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))) return std::string(where);
    i += length;
  }
  return std::nullopt;
}

// Cuts the text into candidate sequences by lead byte and lets Utf8Problem judge each alone, so
// one bad byte does not condemn the rest.
std::string ShowBytes(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    // The longest prefix from i that is UTF-8 by itself goes as it is.
    std::size_t length = 1;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xc2 && c <= 0xdf)
      length = 2;
    else if (c >= 0xe0 && c <= 0xef)
      length = 3;
    else if (c >= 0xf0 && c <= 0xf4)
      length = 4;
    const std::string piece = text.substr(i, length);
    // At the end of the text substr returns fewer bytes than asked for, and the size test sends
    // such a truncated sequence to the hex branch.
    if (c < 0x80 || (piece.size() == length && !Utf8Problem(piece))) {
      shown += piece;
      i += length;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
      // Steps over the one bad byte only, so a good character after a broken lead byte survives:
      // c3 41 is shown as \xC3A.
      ++i;
    }
  }
  return shown;
}

namespace {

// Put together byte by byte, so neither alignment nor this machine's byte order matters: 3e 00
// read little-endian is 62. The caller makes sure that two bytes are there.
unsigned Read16(const unsigned char* p, bool big_endian) {
  return big_endian ? static_cast<unsigned>(p[0] << 8 | p[1]) : static_cast<unsigned>(p[1] << 8 | p[0]);
}

// LibraryFileProblem compares this text with OwnProcessor's, so "x86-64" and "aarch64" must be
// spelled the same in both. `wide` separates the 32-bit and 64-bit files that share a machine
// number.
std::string ElfMachine(unsigned machine, bool wide) {
  switch (machine) {
    case 3:
      return "32-bit x86";
    case 62:
      return wide ? "x86-64" : "x32 (32-bit x86-64)";
    case 183:
      return wide ? "aarch64" : "32-bit ARM (ILP32)";
    case 40:
      return "32-bit ARM";
    case 243:
      return wide ? "64-bit RISC-V" : "32-bit RISC-V";
    case 20:
      return "32-bit PowerPC";
    case 21:
      return "64-bit PowerPC";
    case 22:
      return wide ? "s390x" : "s390";
    case 8:
      return wide ? "64-bit MIPS" : "MIPS";
    case 258:
      return "LoongArch";
    case 2:
      return "SPARC";
    case 43:
      return "SPARC64";
    default:
      return "ELF machine " + std::to_string(machine);
  }
}

// These names go into messages only; no PE name is compared with OwnProcessor, so "64-bit ARM"
// need not match "aarch64".
std::string PeMachine(unsigned machine) {
  switch (machine) {
    case 0x8664:
      return "x86-64";
    case 0x014c:
      return "32-bit x86";
    case 0xaa64:
      return "64-bit ARM";
    case 0x01c4:
      return "32-bit ARM";
    case 0x0200:
      return "Itanium";
    default: {
      char hex[32];
      std::snprintf(hex, sizeof hex, "PE machine 0x%04x", machine);
      return hex;
    }
  }
}

enum class ImageKind { kOther, kElf, kPe, kMachO };

struct Image {
  ImageKind kind = ImageKind::kOther;
  std::string processor;  // as ElfMachine and PeMachine name it
};

// Works on the head of a file and checks the length before each read. The 20 bytes asked for ELF
// reach the end of the machine field at offset 18; the 64 for MZ reach the end of the header
// offset at 0x3c.
Image Identify(const std::string& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  Image image;
  if (n >= 20 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') {
    image.kind = ImageKind::kElf;
    image.processor = ElfMachine(Read16(b + 18, b[5] == 2), b[4] == 2);
  } else if (n >= 64 && b[0] == 'M' && b[1] == 'Z') {
    const std::size_t pe = static_cast<std::size_t>(b[0x3c]) | static_cast<std::size_t>(b[0x3d]) << 8 |
                           static_cast<std::size_t>(b[0x3e]) << 16 | static_cast<std::size_t>(b[0x3f]) << 24;
    // Six bytes are needed at that offset, four of signature and two of machine. An offset of 5000
    // in a head of 4096 bytes fails here and leaves the kind at kOther.
    if (pe + 6 <= n && b[pe] == 'P' && b[pe + 1] == 'E' && b[pe + 2] == 0 && b[pe + 3] == 0) {
      image.kind = ImageKind::kPe;
      image.processor = PeMachine(Read16(b + pe + 4, false));
    }
  } else if (n >= 4) {
    const std::uint32_t magic = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                                static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    // The 32-bit and 64-bit Mach-O magics, each in both byte orders. The processor stays empty,
    // and the messages for this kind do not use it.
    if (magic == 0xfeedface || magic == 0xfeedfacf || magic == 0xcefaedfe || magic == 0xcffaedfe)
      image.kind = ImageKind::kMachO;
  }
  return image;
}

// The processor this build of the tool runs on, as Identify names it.
const char* OwnProcessor() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86-64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  // An empty name switches off the processor comparison in LibraryFileProblem, which leaves that
  // judgement to the loader.
  return "";
#endif
}

std::string FileTypeName(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO (named pipe)";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

// Whether the first bytes of a file read as text: no control characters but
// tabs, line and page breaks and carriage returns (UTF-8 and the 8-bit code
// pages alike; a program image has NULs in its first bytes).
bool LooksLikeText(const std::string& head) {
  for (const char c : head) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> LibraryFileProblem(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // Tested before `ec`, because status may set an error code for a missing path too. It follows
  // links, so a dangling link also arrives here and is told apart by symlink_status.
  if (status.type() == fs::file_type::not_found) {
    if (fs::is_symlink(fs::symlink_status(path, ec)))
      return "it is a link to '" + platform::PathText(fs::read_symlink(path, ec)) + "', which does not exist";
    // The highest part of the path that does not exist says where it leaves
    // the file system.
    fs::path missing;
    // With only /opt present, /opt/a/b/lib.so leaves `missing` at /opt/a. If only the file is
    // absent, `missing` equals `path` and the plainer message is used. The root is its own parent,
    // hence the second break.
    for (fs::path p = path; !p.empty(); p = p.parent_path()) {
      if (fs::exists(p, ec)) break;
      missing = p;
      if (p == p.parent_path()) break;
    }
    if (!missing.empty() && missing != path) return "there is no folder '" + platform::PathText(missing) + "'";
    return std::string("there is no such file");
  }
  if (ec) return std::nullopt;  // the loader will say why it cannot see the file
  if (status.type() == fs::file_type::directory) {
    const fs::path inside = path / platform::DefaultLibraryName();
    return "it is a folder, not a library file" +
           (fs::is_regular_file(inside, ec) ? " (name the library in it: '" + platform::PathText(inside) + "')"
                                            : std::string());
  }
  if (status.type() != fs::file_type::regular) return "it is " + FileTypeName(status.type()) + ", not a library file";
  if (fs::file_size(path, ec) == 0 && !ec) return std::string("it is an empty file");

  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Cuts off the padding zeros that a short file leaves, which would otherwise read as binary. A
  // file that could not be opened gives an empty head, which passes every test below and is left
  // to the loader.
  head.resize(static_cast<std::size_t>(in.gcount()));
  const Image image = Identify(head);
  const std::string own = OwnProcessor();
  // A file that is no program image at all: the loaders' own words for it
  // ("invalid ELF header", "Bad EXE format") say less than what it is.
  if (image.kind == ImageKind::kOther && !head.empty()) {
    if (LooksLikeText(head)) return std::string("it is not a library: a text file");
    // A DOS header whose PE header lies beyond what was read: the loader's.
    if (head.rfind("MZ", 0) == 0) return std::nullopt;
#ifdef _WIN32
    return std::string("it is not a library: it does not begin as a DLL does (with an MZ and a PE header)");
#else
    return std::string("it is not a library: it does not begin as a shared library does (with an ELF header)");
#endif
  }
#ifdef _WIN32
  if (image.kind == ImageKind::kElf)
    return "it is a Linux shared library (ELF, for " + image.processor +
           "), and qel-trace.exe loads Windows DLLs, such as " + platform::DefaultLibraryName();
  if (image.kind == ImageKind::kMachO)
    return std::string("it is a macOS library, and qel-trace.exe loads Windows DLLs");
  // A DLL for another processor is the loader's to refuse: it names the
  // processor beside the system's reason.
  (void)own;
#else
  if (image.kind == ImageKind::kPe)
    return "it is a Windows DLL (for " + image.processor +
           "); on Linux, qel-trace loads shared libraries (.so), such as " + platform::DefaultLibraryName() +
           ", and qel-trace.exe loads the DLL on Windows";
  if (image.kind == ImageKind::kMachO)
    return std::string("it is a macOS library, and qel-trace loads Linux shared libraries");
  if (image.kind == ImageKind::kElf && !own.empty() && image.processor != own)
    return "it is a library for " + image.processor + ", and this qel-trace runs on " + own +
           ": it loads only libraries built for " + own;
#endif
  return std::nullopt;
}

// Climbs past the parts that do not exist to the first that does, since that one decides whether
// the rest can be created. If `a` is a file, `a/b` is refused with both names in the message.
std::optional<std::string> OutFolderProblem(const fs::path& out) {
  for (fs::path p = out; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (status.type() == fs::file_type::not_found) {
      if (p == p.parent_path()) break;
      continue;
    }
    // A status that cannot be read is no verdict here; creating the folder later reports the
    // reason.
    if (ec || status.type() == fs::file_type::directory) break;
    // Appended piece by piece: gcc 12 warns (-Wrestrict) of "'" + string.
    std::string said = "'";
    said += platform::PathText(p);
    said += "' is ";
    said += status.type() == fs::file_type::regular ? "a file" : FileTypeName(status.type());
    said += ", not a folder";
    if (p != out) said += ", so it cannot hold the folder '" + platform::PathText(out) + "'";
    return said;
  }
  return std::nullopt;
}

bool OwnTemporaryName(const std::string& name) {
  auto digits_from = [&](std::size_t at) {
    // The first test demands at least one digit, since find_first_not_of finds nothing in an empty
    // tail as well.
    return at < name.size() && name.find_first_not_of("0123456789", at) == std::string::npos;
  };
  const std::string probe = ".qel-trace-write-test-";
  if (name.rfind(probe, 0) == 0) return digits_from(probe.size());
  if (name.size() < 2 || name[0] != '.') return false;
  const std::size_t tmp = name.rfind(".tmp-");
  // In ".rays.csv.tmp-4711" `tmp` is 9, the digits start at 14, and the 8 characters from 1 give
  // "rays.csv". A `tmp` below 2 would leave no name between the dot and the suffix.
  if (tmp == std::string::npos || tmp < 2 || !digits_from(tmp + 5)) return false;
  const std::string target = name.substr(1, tmp - 1);
  return NamedAsOutput(target) || target == kWritingMark;
}

std::vector<std::string> RemoveStaleTemporaries(const fs::path& out) {
  std::vector<std::string> removed;
  std::error_code ec;
  // A folder that cannot be opened yields the end iterator, so the result is empty and no
  // exception comes from opening it.
  for (const auto& entry : fs::directory_iterator(out, ec)) {
    const std::string name = platform::PathText(entry.path().filename());
    std::error_code type_ec;
    if (!OwnTemporaryName(name) || !entry.is_regular_file(type_ec)) continue;
    std::error_code remove_ec;
    // A file that could not be removed is left out of the list, so the caller reports only what is
    // gone.
    if (fs::remove(entry.path(), remove_ec)) removed.push_back(name);
  }
  // Directory order is unspecified; sorting keeps the message the same from run to run.
  std::sort(removed.begin(), removed.end());
  return removed;
}

namespace {

std::uint64_t Digits(std::uint64_t n) {
  std::uint64_t d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

// The sum of the decimal digits of first, first + 1, ..., first + count - 1.
std::uint64_t DigitsOfRange(std::uint64_t first, std::uint64_t count) {
  // Takes all numbers of equal length in one step, so the rounds grow with the digits and not with
  // `count`. For 8 to 12: two numbers of one digit and three of two, 8 in all. The range must end
  // at or below 10^19 for `next` to fit.
  std::uint64_t total = 0;
  for (std::uint64_t lo = first, end = first + count; lo < end;) {
    const std::uint64_t d = Digits(lo);
    std::uint64_t next = 1;
    for (std::uint64_t k = 0; k < d; ++k) next *= 10;
    const std::uint64_t hi = std::min(end, next);
    total += (hi - lo) * d;
    lo = hi;
  }
  return total;
}

// Measured: 6,480 rows of distribution.csv take about 505 kB for an angle; a
// direction component of rays.csv takes 12.9 characters on average in the
// default scene (whose specular rays have y = 0, written "0") and 18.6 with a
// tilted normal: 15.5 puts the estimate within 15 % of both.
constexpr double kDistributionBytesPerAngle = 504.7e3;
constexpr double kCharactersPerComponent = 15.5;

}  // namespace

Footprint EstimateFootprint(const Plan& plan, bool csv) {
  Footprint f;
  // Rounds up, so a partial last chunk counts. With 3 chunks and 8 threads, 3 threads are reckoned
  // with; the inner max keeps the clamp's bounds in order when there are no rays.
  const std::uint64_t chunks = (plan.scene.rays + kChunkRays - 1) / kChunkRays;
  f.threads_used =
      static_cast<unsigned>(std::clamp<std::uint64_t>(plan.threads, 1, std::max<std::uint64_t>(chunks, 1)));
  f.thread_bytes = f.threads_used * kBytesPerThread;
  const double angles = static_cast<double>(plan.angles.size());
  f.distribution_bytes = static_cast<std::uint64_t>(angles * kDistributionBytesPerAngle);
  if (csv) {
    // polar_deg,ray,seed,out_x,out_y,out_z,facet_transmitted,diffuse
    const std::uint64_t rays = plan.scene.rays;
    double angle_text = 0.0;
    for (const double a : plan.angles) angle_text += static_cast<double>(Shortest(a).size());
    // Sequential seeds grow in width along the run, so their digits are summed; a constant seed
    // has one width. Of the integers below 2^53, about 9.0e15, nearly nine in ten have 16 digits,
    // hence the mean of 15.9.
    const double seed_digits =
        plan.scene.seeds == SeedRule::kSequential ? static_cast<double>(DigitsOfRange(plan.scene.base_seed, rays))
        : plan.scene.seeds == SeedRule::kConstant ? static_cast<double>(rays * Digits(plan.scene.base_seed))
                                                  : static_cast<double>(rays) * 15.9;  // 53-bit random integers
    const double per_angle = static_cast<double>(DigitsOfRange(0, rays)) + seed_digits +
                             static_cast<double>(rays) * (3 * kCharactersPerComponent + 11.0);
    // The angle is repeated in every row, so the summed length of the angles' texts is multiplied
    // by the rays once, while the other columns cost the same at each angle.
    f.rays_bytes = static_cast<std::uint64_t>(per_angle * angles + angle_text * static_cast<double>(rays));
  }
  return f;
}

std::string Bytes(std::uint64_t bytes) {
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
  // Scaling goes on from 999.5, not 1000, so that rounding never prints "1000 kB": 999,600 bytes
  // become "1.0 MB". In the same way 9.96 takes the format without decimals and prints "10", not
  // "10.0".
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 999.5 && unit < 5) value /= 1000.0, ++unit;
  char buffer[32];
  if (unit == 0)
    std::snprintf(buffer, sizeof buffer, "%llu bytes", static_cast<unsigned long long>(bytes));
  else
    std::snprintf(buffer, sizeof buffer, value < 9.95 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return buffer;
}

std::vector<std::string> FootprintWarnings(const Footprint& f, const Plan& plan, std::uint64_t free_bytes,
                                           unsigned cores) {
  std::vector<std::string> warnings;
  // At 420,000 bytes a thread, 640 threads pass the 256 MiB limit and 639 do not. What counts is
  // the threads that get work, not the number asked for.
  if (f.thread_bytes > kUnusualMemory) {
    std::string w = "--threads " + std::to_string(plan.threads) + ": the " + std::to_string(f.threads_used) +
                    " tracing threads will hold about " + Bytes(f.thread_bytes) + " of memory (about " +
                    Bytes(kBytesPerThread) + " each)";
    // A core count of 0 means unknown, and then no smaller number is suggested.
    if (cores > 0 && f.threads_used > cores)
      w += "; this machine has " + Count(cores, "core", "cores") + ", and --threads " + std::to_string(cores) +
           " gives the same results, bit for bit, in about " + Bytes(std::uint64_t{cores} * kBytesPerThread);
    warnings.push_back(w);
  }
  auto file = [&](const char* name, std::uint64_t bytes, const std::string& why) {
    std::string w = std::string(name) + " will take about " + Bytes(bytes) + " (" + why + ")";
    // Without the test for 0, an unknown free space would make every file look too large for its
    // disk.
    if (free_bytes != 0 && bytes > free_bytes) w += ", more than the " + Bytes(free_bytes) + " free on its disk";
    if (bytes > kUnusualFile || (free_bytes != 0 && bytes > free_bytes)) warnings.push_back(w);
  };
  file("distribution.csv", f.distribution_bytes,
       std::to_string(kPolarBins * kAzimuthBins) + " rows for each of the " +
           Count(plan.angles.size(), "angle", "angles"));
  if (f.rays_bytes != 0)
    file("rays.csv", f.rays_bytes,
         "a row for each of the " + Count(plan.scene.rays * plan.angles.size(), "ray", "rays") + " traced");
  return warnings;
}

}  // namespace qel::trace
