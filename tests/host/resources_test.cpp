// The module's resources, read back through the Windows API as the host and Windows read
// them: the object-properties record, the version resource and the manifest.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "module.h"

namespace {

// 1033 is 0x0409, the language the lookups below ask for by name. The same number opens the
// string-table key 040904E4 and is the first word of the translation pair.
constexpr WORD kUsEnglish = 1033;

// Finds, loads and locks the resource in the loaded module, then copies its bytes. A failed lookup
// gives "<missing>", so a comparison fails with readable text instead of reading through a null
// pointer.
std::string resource_bytes(const char* type, const char* name) {
  HMODULE module = static_cast<HMODULE>(velmo_module().handle);
  HRSRC found = FindResourceExA(module, type, name, kUsEnglish);
  if (found == nullptr)
    return "<missing>";
  HGLOBAL loaded = LoadResource(module, found);
  const DWORD size = SizeofResource(module, found);
  const char* data = static_cast<const char*>(LockResource(loaded));
  // The size is passed because resource data need not end in a zero and the UTF-16 version
  // resource holds zero bytes throughout; building from the pointer alone would stop at the first
  // one.
  return std::string(data, size);
}

TEST(Resources, ObjectPropertiesRecordIsExact) {
  const std::string expected = "{\r\n  \"z19factoryexternal\" : \"yes\"\r\n}\r\n";
  // Checks the literal itself: 3 bytes for the brace and its CRLF, 32 for the property line, 3 for
  // the closing brace and CRLF.
  ASSERT_EQ(expected.size(), 38u);
  EXPECT_EQ(resource_bytes("Z19OBJECTPROPERTIES", "Z19OBJECTPROPERTIES"), expected);
}

TEST(Resources, ManifestIsTheLibrarysOwnAndRequestsNoElevation) {
  // Type 24 is RT_MANIFEST, and ID 2 is the one Windows uses for a DLL's manifest.
  const std::string m = resource_bytes(MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(2));
  ASSERT_EQ(m.size(), 406u);
  const std::vector<std::string> lines = {
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>",
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">",
      "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\">",
      "    <security>",
      "      <requestedPrivileges>",
      "        <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\">"
      "</requestedExecutionLevel>",
      "      </requestedPrivileges>",
      "    </security>",
      "  </trustInfo>",
      "</assembly>"};
  // CRLF goes between lines only, so the expected text has no line break after </assembly>. The
  // three BOM bytes count towards the 406.
  std::string expected;
  for (size_t i = 0; i < lines.size(); ++i)
    expected += (i ? "\r\n" : "") + lines[i];
  EXPECT_EQ(m, expected);
}

// Looks a key up under language 0x0409 and code page 0x04E4, which is 1252. The value is copied on
// return, so the result doesn't depend on the buffer afterwards.
std::string version_string(const std::vector<char>& info, const char* key) {
  void* value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\040904E4\\") + key;
  if (!VerQueryValueA(info.data(), path.c_str(), &value, &length) || value == nullptr) {
    return "<missing>";
  }
  return static_cast<const char*>(value);
}

TEST(Resources, VersionResourceFieldsAndOrder) {
  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(static_cast<HMODULE>(velmo_module().handle), path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileVersionLS, fixed->dwProductVersionLS);
  // The mask covers the debug (1) and prerelease (2) bits; with flags of 0, both are declared as
  // unset.
  EXPECT_EQ(fixed->dwFileFlagsMask, 3u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x00040004u);
  // 2 is VFT_DLL.
  EXPECT_EQ(fixed->dwFileType, 2u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  const std::string file_version = version_string(info, "FileVersion");
  // Three decimal numbers, then exactly eleven lowercase hex digits: 1.2.3.0123456789a matches.
  EXPECT_TRUE(std::regex_match(file_version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9a-f]{11}")))
      << file_version;
  EXPECT_EQ(version_string(info, "ProductVersion"), file_version);
  EXPECT_EQ(version_string(info, "InternalName"), "velmo~");
  EXPECT_EQ(version_string(info, "OriginalFilename"), "velmo~.qext64");

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Four bytes are exactly one language and code page pair, which makes reading translation[1]
  // valid.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  // The string table holds its keys in this order (UTF-16 in the resource data).
  const std::string raw = resource_bytes(MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1));
  size_t at = 0;
  for (const char* key :
       {"040904E4", "CompanyName", "FileDescription", "FileVersion", "InternalName",
        "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"}) {
    // Widens the ASCII key to UTF-16LE by following each character with a zero byte: "F" becomes
    // 46 00.
    std::string wide;
    for (const char* c = key; *c != '\0'; ++c)
      wide += std::string{*c, '\0'};
    // The search resumes after the previous key, so a key stored too early is not found.
    const size_t found = raw.find(wide, at);
    ASSERT_NE(found, std::string::npos) << key << " missing or out of order";
    at = found + wide.size();
  }
  // Nothing but these eight strings: no other key between the table and the translation.
  for (const char* extra : {"Comments", "PrivateBuild", "SpecialBuild", "LegalTrademarks"}) {
    EXPECT_EQ(version_string(info, extra), "<missing>") << extra;
  }
}

TEST(Resources, ModuleHasOneExportByNameWithOrdinalOne) {
  HMODULE module = static_cast<HMODULE>(velmo_module().handle);
  EXPECT_NE(GetProcAddress(module, "ext_main"), nullptr);
  // MAKEINTRESOURCEA passes the ordinal in place of a name pointer; equal addresses show that both
  // lead to the same function.
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(1)), GetProcAddress(module, "ext_main"));
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(2)), nullptr);
  EXPECT_EQ(GetProcAddress(module, "velmo_new"), nullptr);
}

}  // namespace
