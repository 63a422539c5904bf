// Reads back the compiled Windows resources of the program file (a .res file,
// the resource compiler's own format) and checks the icon group, the version
// resource and the manifest that the Windows program carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

constexpr uint16_t kRtIcon = 3;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtGroupIcon = 14;
constexpr uint16_t kRtManifest = 24;
constexpr uint16_t kEnglishUs = 1033;
constexpr uint16_t kProgramIcon = 32512;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Little-endian reads that fail the test, instead of reading past the end,
// on a truncated file.
struct Reader {
  std::string_view data;
  size_t pos = 0;

  bool has(size_t n) const { return pos <= data.size() && data.size() - pos >= n; }
  uint16_t u16() {
    if (!has(2)) throw std::runtime_error("truncated at " + std::to_string(pos));
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
    pos += 2;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | static_cast<uint32_t>(u16()) << 16;
  }
  std::string bytes(size_t n) {
    if (!has(n)) throw std::runtime_error("truncated at " + std::to_string(pos));
    std::string out(data.substr(pos, n));
    pos += n;
    return out;
  }
  // A NUL-terminated UTF-16 string; only ASCII is expected here.
  std::string wstring() {
    std::string out;
    for (uint16_t c = u16(); c != 0; c = u16()) {
      if (c > 0x7f) throw std::runtime_error("non-ASCII character in a resource string");
      out += static_cast<char>(c);
    }
    return out;
  }
  void align4(size_t base = 0) { pos = base + (pos - base + 3) / 4 * 4; }
};

// A type or a name: a number, or (printed in quotes) a string.
std::string read_id(Reader& r) {
  if (r.has(2) && static_cast<unsigned char>(r.data[r.pos]) == 0xff &&
      static_cast<unsigned char>(r.data[r.pos + 1]) == 0xff) {
    r.pos += 2;
    return std::to_string(r.u16());
  }
  return '"' + r.wstring() + '"';
}

struct Resource {
  std::string type;
  std::string name;
  uint16_t language = 0;
  std::string data;
};

// Every entry: data size, header size, type, name, (aligned) data version,
// memory flags, language, version, characteristics; then the data, padded
// to four bytes. The first entry is the empty one that marks a 32-bit file.
std::vector<Resource> read_res(std::string_view file) {
  Reader r{file};
  std::vector<Resource> out;
  while (r.pos < file.size()) {
    const size_t start = r.pos;
    const uint32_t data_size = r.u32();
    const uint32_t header_size = r.u32();
    if (header_size < 32) throw std::runtime_error("bad header at " + std::to_string(start));
    Resource res;
    res.type = read_id(r);
    res.name = read_id(r);
    r.align4();
    (void)r.u32();  // data version
    (void)r.u16();  // memory flags
    res.language = r.u16();
    r.pos = start + header_size;
    res.data = r.bytes(data_size);
    r.align4();
    out.push_back(std::move(res));
  }
  if (out.empty() || out.front().type != "0" || !out.front().data.empty())
    throw std::runtime_error("not a 32-bit resource file");
  out.erase(out.begin());
  return out;
}

const std::vector<Resource>& resources() {
  static const std::vector<Resource> all = read_res(read_file(OKD_RESOURCE_FILE));
  return all;
}

const Resource* find(uint16_t type, uint16_t name) {
  for (const auto& r : resources())
    if (r.type == std::to_string(type) && r.name == std::to_string(name)) return &r;
  return nullptr;
}

// The images of the group are numbered by the resource compiler; the group
// refers to them by number (checked below).
TEST(ProgramResources, HoldsTheIconGroupVersionAndManifestInEnglishUs) {
  std::vector<std::tuple<std::string, std::string, uint16_t>> found;
  int images = 0;
  for (const auto& r : resources()) {
    if (r.type == std::to_string(kRtIcon)) {
      ++images;
      EXPECT_EQ(r.language, kEnglishUs) << "image " << r.name;
    } else {
      found.emplace_back(r.type, r.name, r.language);
    }
  }
  EXPECT_EQ(images, 7);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::tuple<std::string, std::string, uint16_t>>{
                       {std::to_string(kRtGroupIcon), std::to_string(kProgramIcon), kEnglishUs},
                       {std::to_string(kRtVersion), "1", kEnglishUs},
                       {std::to_string(kRtManifest), "1", kEnglishUs},
                   }));
}

// The icon file's images as the program file must carry them: (size, bytes).
std::vector<std::pair<int, std::string>> icon_file_images() {
  const std::string ico = read_file(std::string(OKD_SOURCE_DIR) + "/icons/icon.ico");
  Reader r{ico};
  r.pos = 4;
  const uint16_t count = r.u16();
  std::vector<std::pair<int, std::string>> images;
  for (uint16_t i = 0; i < count; ++i) {
    r.pos = 6 + 16u * i;
    const int width = static_cast<unsigned char>(r.bytes(1)[0]);
    r.pos += 7;
    const uint32_t size = r.u32();
    const uint32_t offset = r.u32();
    images.emplace_back(width == 0 ? 256 : width, ico.substr(offset, size));
  }
  return images;
}

uint32_t big_endian32(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

TEST(ProgramResources, IconGroupHoldsTheSevenPngImagesOfTheIconFile) {
  const Resource* group = find(kRtGroupIcon, kProgramIcon);
  ASSERT_NE(group, nullptr);
  Reader r{group->data};
  EXPECT_EQ(r.u16(), 0);  // reserved
  EXPECT_EQ(r.u16(), 1);  // icons, not cursors
  const uint16_t count = r.u16();
  ASSERT_EQ(count, 7);
  const auto file_images = icon_file_images();
  ASSERT_EQ(file_images.size(), 7u);

  std::vector<int> sizes;
  for (uint16_t i = 0; i < count; ++i) {
    const int width = static_cast<unsigned char>(r.bytes(1)[0]);
    const int height = static_cast<unsigned char>(r.bytes(1)[0]);
    const int side = width == 0 ? 256 : width;
    sizes.push_back(side);
    EXPECT_EQ(height, width);
    r.pos += 2;              // colour count, reserved
    EXPECT_EQ(r.u16(), 1);   // planes
    EXPECT_EQ(r.u16(), 32);  // bits per pixel
    const uint32_t bytes = r.u32();
    const uint16_t id = r.u16();
    SCOPED_TRACE(side);
    const Resource* image = find(kRtIcon, id);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->data.size(), bytes);
    EXPECT_EQ(image->data, file_images[i].second);
    // PNG: signature, then IHDR with width, height, bit depth 8, colour type 6 (RGBA).
    ASSERT_GE(image->data.size(), 26u);
    EXPECT_EQ(image->data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(image->data.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian32(image->data.substr(16, 4)), static_cast<uint32_t>(side));
    EXPECT_EQ(big_endian32(image->data.substr(20, 4)), static_cast<uint32_t>(side));
    EXPECT_EQ(image->data[24], 8);
    EXPECT_EQ(image->data[25], 6);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

// One block of the version resource: length, value length, type (1 text,
// 0 binary), key, value, children, each part aligned to four bytes.
struct Block {
  std::string key;
  uint16_t type = 0;
  std::string value;  // raw bytes
  std::vector<Block> children;
};

Block read_block(Reader& r) {
  const size_t start = r.pos;
  const uint16_t length = r.u16();
  const uint16_t value_length = r.u16();
  Block b;
  b.type = r.u16();
  b.key = r.wstring();
  r.align4();
  // A text value counts UTF-16 units, a binary one bytes.
  b.value = r.bytes(b.type == 1 ? value_length * 2u : value_length);
  r.align4();
  while (r.pos < start + length) {
    b.children.push_back(read_block(r));
    r.align4();
  }
  if (r.pos != start + length && r.pos != (start + length + 3) / 4 * 4)
    throw std::runtime_error("block " + b.key + " overruns its length");
  return b;
}

uint32_t le32(std::string_view s, size_t at) {
  Reader r{s, at};
  return r.u32();
}

// A text value without its terminating NUL.
std::string text(const Block& b) {
  Reader r{b.value};
  std::string out;
  while (r.has(2)) {
    const uint16_t c = r.u16();
    if (c == 0) break;
    out += static_cast<char>(c);
  }
  return out;
}

TEST(ProgramResources, VersionResourceCarriesTheVersionAndOneStringTable) {
  const Resource* version = find(kRtVersion, 1);
  ASSERT_NE(version, nullptr);
  Reader r{version->data};
  const Block root = read_block(r);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");

  // VS_FIXEDFILEINFO: signature, structure version, file version (MS, LS),
  // product version (MS, LS), flags mask, flags, OS, type, subtype, date.
  ASSERT_EQ(root.value.size(), 52u);
  EXPECT_EQ(le32(root.value, 0), 0xFEEF04BDu);
  EXPECT_EQ(le32(root.value, 8), 0x00000003u) << "file version 0.3";
  EXPECT_EQ(le32(root.value, 12), 0x000F0000u) << "file version .15.0";
  EXPECT_EQ(le32(root.value, 16), 0x00000003u) << "product version 0.3";
  EXPECT_EQ(le32(root.value, 20), 0x000F0000u) << "product version .15.0";
  EXPECT_EQ(le32(root.value, 32), 0x00040004u) << "VOS_NT_WINDOWS32";
  EXPECT_EQ(le32(root.value, 36), 1u) << "VFT_APP";

  std::map<std::string, const Block*> parts;
  for (const auto& child : root.children) parts[child.key] = &child;
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_EQ(parts.count("StringFileInfo"), 1u);
  ASSERT_EQ(parts.count("VarFileInfo"), 1u);

  const auto& tables = parts["StringFileInfo"]->children;
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].key, "000004b0");
  std::map<std::string, std::string> strings;
  for (const auto& s : tables[0].children) {
    EXPECT_EQ(s.type, 1) << s.key;
    strings[s.key] = text(s);
  }
  EXPECT_EQ(strings, (std::map<std::string, std::string>{
                         {"CompanyName", "orvane"},
                         {"FileDescription", "Orvane Keth"},
                         {"FileVersion", "0.3.15"},
                         {"ProductName", "Orvane Keth"},
                         {"ProductVersion", "0.3.15"},
                     }));

  const auto& vars = parts["VarFileInfo"]->children;
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].key, "Translation");
  EXPECT_EQ(vars[0].value, std::string("\x00\x00\xb0\x04", 4))
      << "language 0x0000, code page 0x04b0";
}

TEST(ProgramResources, ManifestDependsOnCommonControlsSix) {
  const Resource* manifest = find(kRtManifest, 1);
  ASSERT_NE(manifest, nullptr);
  const std::string& xml = manifest->data;
  const std::regex dependency(
      R"(<dependency>\s*<dependentAssembly>\s*<assemblyIdentity\s([^>]*)/>)");
  std::vector<std::map<std::string, std::string>> identities;
  for (std::sregex_iterator it(xml.begin(), xml.end(), dependency), end; it != end; ++it) {
    const std::string attributes = (*it)[1];
    const std::regex attribute(R"re(([A-Za-z]+)="([^"]*)")re");
    std::map<std::string, std::string> identity;
    for (std::sregex_iterator a(attributes.begin(), attributes.end(), attribute); a != end; ++a)
      identity[(*a)[1]] = (*a)[2];
    identities.push_back(identity);
  }
  const std::map<std::string, std::string> common_controls{
      {"type", "win32"},
      {"name", "Microsoft.Windows.Common-Controls"},
      {"version", "6.0.0.0"},
      {"processorArchitecture", "*"},
      {"publicKeyToken", "6595b64144ccf1df"},
      {"language", "*"},
  };
  EXPECT_EQ(identities, std::vector{common_controls}) << xml;
  EXPECT_NE(
      xml.find(R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">)"),
      std::string::npos)
      << xml;
}

}  // namespace
