// Reads the version resource of a DLL as Windows does (GetFileVersionInfoW,
// VerQueryValueW) and checks it against what the build configured: the
// numeric file and product versions, and the strings a user sees in the
// file's properties.
//
//   qel_version_check FILE MAJOR.MINOR.PATCH [ORIGINAL_NAME DESCRIPTION_PART dll|app]
//
// (by default qel_scatter.dll's name and description, and type DLL)
// Exits 0 when the resource is present and right, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Converts in two calls: the first only measures, the second fills. Passing -1 makes the length
// count the terminating null, so "1.2.3" measures 6. The final resize cuts back to the 5 real
// characters; without it the == comparisons in main would fail on the extra null. Text that cannot
// be converted comes back as an empty string.
std::wstring Widen(const char* text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
  wide.resize(std::wcslen(wide.c_str()));
  return wide;
}

// A string of the U.S. English, Unicode block, or empty when it is missing.
std::wstring StringValue(const std::vector<unsigned char>& info, const wchar_t* name) {
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  // The value found points into `info` itself; returning a wstring copies it, so the result does
  // not depend on that buffer.
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || value == nullptr) return L"";
  return static_cast<const wchar_t*>(value);
}

struct StringCheck {
  const wchar_t* name;
  std::wstring expected;
  bool whole;  // the whole value, else a part of it
};

}  // namespace

int main(int argc, char** argv) {
  unsigned major = 0, minor = 0, patch = 0;
  // The argument count is tested first, so argv[2] exists when sscanf reads it. Text after the
  // third number passes here but stays in the string that FileVersion and ProductVersion must
  // equal.
  if ((argc != 3 && argc != 6) || std::sscanf(argv[2], "%u.%u.%u", &major, &minor, &patch) != 3) {
    std::fprintf(stderr, "usage: %s FILE MAJOR.MINOR.PATCH [ORIGINAL_NAME DESCRIPTION_PART dll|app]\n", argv[0]);
    return 2;
  }
  const std::wstring path = Widen(argv[1]);
  const bool app = argc == 6 && std::string(argv[5]) == "app";
  const DWORD type = app ? VFT_APP : VFT_DLL;
  const std::wstring original = argc == 6 ? Widen(argv[3]) : L"qel_scatter.dll";
  const std::wstring description = argc == 6 ? Widen(argv[4]) : L"QEL film scatter model";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> info(size);
  // A size of 0 leaves `info` empty, and the short circuit then skips the read.
  if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data())) {
    std::fprintf(stderr, "version_check: %s has no version resource (error %lu)\n", argv[1], GetLastError());
    return 1;
  }

  bool ok = true;
  void* root = nullptr;
  UINT root_length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &root, &root_length) || root_length < sizeof(VS_FIXEDFILEINFO)) {
    std::fprintf(stderr, "version_check: no VS_FIXEDFILEINFO\n");
    return 1;
  }
  // `fixed` points into `info`, which must stay alive and unresized while it is used.
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(root);
  // MAKELONG takes the low word first, so 1.2.3 gives 0x00010002 and 0x00030000: major and patch
  // sit in the high words, and the fourth number must be 0.
  const DWORD expected_ms = MAKELONG(minor, major), expected_ls = MAKELONG(0, patch);
  const bool fixed_ok = fixed->dwSignature == 0xfeef04bd && fixed->dwFileVersionMS == expected_ms &&
                        fixed->dwFileVersionLS == expected_ls && fixed->dwProductVersionMS == expected_ms &&
                        fixed->dwProductVersionLS == expected_ls && fixed->dwFileType == type;
  const auto part = [](DWORD word, int high) { return static_cast<unsigned>(high ? HIWORD(word) : LOWORD(word)); };
  std::printf("version_check: file version %u.%u.%u.%u, product version %u.%u.%u.%u, type %s\n",
              part(fixed->dwFileVersionMS, 1), part(fixed->dwFileVersionMS, 0), part(fixed->dwFileVersionLS, 1),
              part(fixed->dwFileVersionLS, 0), part(fixed->dwProductVersionMS, 1), part(fixed->dwProductVersionMS, 0),
              part(fixed->dwProductVersionLS, 1), part(fixed->dwProductVersionLS, 0),
              fixed->dwFileType == VFT_DLL   ? "DLL"
              : fixed->dwFileType == VFT_APP ? "application"
                                             : "other");
  if (!fixed_ok)
    std::printf("version_check: expected %u.%u.%u.0 for both, type %s  <- WRONG\n", major, minor, patch,
                app ? "application" : "DLL");
  // A mismatch is recorded rather than returned, so one run reports the strings as well.
  ok = ok && fixed_ok;

  const std::wstring version = Widen(argv[2]);
  const StringCheck checks[] = {
      {L"FileVersion", version, true},          {L"ProductVersion", version, true},
      {L"OriginalFilename", original, true},    {L"ProductName", L"qel-scatter", true},
      {L"FileDescription", description, false}, {L"LegalCopyright", L"MIT", false},
  };
  for (const StringCheck& check : checks) {
    const std::wstring value = StringValue(info, check.name);
    // An empty `expected` would be found in any string, even an empty one, so the test for a
    // non-empty value is what makes a missing string fail.
    const bool matches =
        check.whole ? value == check.expected : !value.empty() && value.find(check.expected) != std::wstring::npos;
    std::printf("version_check: %ls = \"%ls\"%s\n", check.name, value.c_str(), matches ? "" : "  <- WRONG");
    ok = ok && matches;
  }
  return ok ? 0 : 1;
}
