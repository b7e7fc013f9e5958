// make_fuzz_seeds: writes the seed inputs of every fuzz target, made with the
// project's map generator and image writers and taken from examples/.
//
// usage: make_fuzz_seeds SOURCE_DIR OUT_DIR
// writes OUT_DIR/<target>/seed-* for the targets map_loader, bmp, driver, png,
// tiff, exr, pfm (PFM and R32), journal and pgm.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/bmp_file.h"
#include "image/exr_file.h"
#include "image/float_image.h"
#include "image/pfm_file.h"
#include "image/raw32_file.h"
#include "image/rgb_image.h"
#include "image/tiff_file.h"
#include "map/map_files.h"
#include "map/terrain_map.h"
#include "platform/commit/journal.h"
#include "terrain/ground_heightmap.h"
#include "terrain/ground_heightmap16.h"
#include "terrain/rebuild_normals.h"
#include "terrain/water.h"
#include "terrain/world_heights.h"
#include "testing/map_generator.h"
#include "testing/png_files.h"
#include "testing/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set by main before the first call of seed, which builds its paths from it.
std::string outDir;
// Failures are counted instead of ending the run, so the remaining seeds are still written and
// main reports the trouble in its exit code.
int failures = 0;

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
void append(Bytes& to, const std::string& more) { to.insert(to.end(), more.begin(), more.end()); }

// Creating a directory that exists already is no error, so each seed can ask for its target's
// directory without knowing whether it is the first.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(outDir + "/" + target);
  if (!writeBytes(outDir + "/" + target + "/seed-" + name, bytes)) {
    std::fprintf(stderr, "make_fuzz_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
    ++failures;
  }
}

// A map loader input: the header, then every sector file in reading order.
Bytes loaderInput(const TerrainMap& map) {
  Bytes in;
  writeMapFile(&in, map);
  Bytes image(kWetSectorFileBytes);
  for (uint64_t b = 0; b < sectorCount(map); ++b) {
    append(in, std::string("#sec#"));
    // The buffer has its full size when the sector is written and is then cut to the length
    // returned, so no leftover bytes reach the input. It must grow back before the next sector is
    // written.
    image.resize(writeSectorFile(image.data(), map.sectors[b]));
    append(in, image);
    image.resize(kWetSectorFileBytes);
  }
  return in;
}

// On false the map must not be used: the reason is printed and the failure counted here, so
// callers merely skip their seeds.
bool generated(TerrainMap& map, uint32_t sx, uint32_t sy, double water, uint32_t seed) {
  MapGeneratorOptions o;
  o.sectorsX = sx;
  o.sectorsY = sy;
  o.waterShare = water;
  o.seed = seed;
  if (Status made = generateMap(map, o); !made.ok()) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", made.reason().c_str());
    ++failures;
    return false;
  }
  rebuildNormals(map);
  return true;
}

// The bytes a writer put into a file of the scratch directory.
template <typename Write>
Bytes written(const TempDir& dir, const std::string& name, Write write) {
  // The name matters beyond the scratch directory, as some of the writers passed in pick their
  // format from its extension. Reusing a name is fine because the bytes are read back before the
  // next call.
  std::string path = dir.file(name);
  write(path);
  return readBytes(path);
}

// An even pattern gives grey pixels and an odd one fills just the first channel. At x = 1, y = 2
// with pattern 1 the value is 37 + 22 + 1 = 60, so the pixel is 60, 0, 0. Values wrap at 256.
Bytes bmpOf(const TempDir& dir, uint32_t w, uint32_t h, uint32_t pattern) {
  return written(dir, "x.bmp", [&](const std::string& path) {
    RgbImage image;
    resizeImage(image, w, h);
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* px = image.row(y);
      for (uint32_t x = 0; x < w; ++x, px += 3) {
        px[0] = static_cast<uint8_t>(x * 37 + y * 11 + pattern);
        px[1] = pattern % 2 == 0 ? px[0] : 0;
        px[2] = pattern % 2 == 0 ? px[0] : 0;
      }
    }
    std::string err;
    writeBmp(image, path, &err);
  });
}

void mapSeeds(const std::string& source) {
  TerrainMap map;
  if (generated(map, 1, 1, 0.0, 1)) seed("map_loader", "dry-1x1", loaderInput(map));
  if (generated(map, 1, 1, 1.0, 2)) seed("map_loader", "wet-1x1", loaderInput(map));
  if (generated(map, 2, 1, 0.5, 3)) seed("map_loader", "mixed-2x1", loaderInput(map));
  if (generated(map, 1, 2, 0.5, 4)) seed("map_loader", "mixed-1x2", loaderInput(map));
  if (generated(map, 0, 3, 0.5, 5)) seed("map_loader", "empty-0x3", loaderInput(map));
  if (generated(map, 0, 0, 0.5, 6)) seed("map_loader", "empty-0x0", loaderInput(map));
  if (generated(map, 1, 1, 1.0, 7)) {
    Bytes in = loaderInput(map);
    in.resize(in.size() - 100);  // a sector file cut short
    seed("map_loader", "short-sector", in);
  }
  // Headers that claim far more than their files hold must fail fast, at
  // the first missing file, without committing memory for the claim.
  if (generated(map, 1, 1, 1.0, 8)) {
    Bytes in = loaderInput(map);
    const uint32_t columns = kMaxSectorsPerAxis, rows = 65535;
    // Bytes 8 to 11 hold the number of sector columns, the same place from which the loader target
    // takes sectorsX. The row count stays 1 here and one sector file follows.
    std::memcpy(in.data() + 8, &columns, 4);
    seed("map_loader", "huge-claim-one-sector", in);
    // Now both axes claim 65535, which is 4294836225 sectors, still with a single sector file
    // behind them.
    std::memcpy(in.data() + 8, &rows, 4);
    std::memcpy(in.data() + 12, &rows, 4);
    seed("map_loader", "huge-claim-square", in);
    const uint32_t all = 0xFFFFFFFFu;
    // Built afresh from the map, so the sector counts are true again and just the two table counts
    // are false.
    Bytes tables = loaderInput(map);
    std::memcpy(tables.data() + 24, &all, 4);  // valueCount
    std::memcpy(tables.data() + 34, &all, 4);  // tileCodeCount
    seed("map_loader", "huge-tables-short-file", tables);
  }
  // The example map of the repository, its sectors in reading order.
  Bytes world = readBytes(source + "/examples/world.mp");
  if (world.empty()) ++failures;
  // The first three digits are the column and the last three the row. With three columns, part 3
  // after the header goes to column 2 of row 0 and part 4 to column 0 of row 1.
  for (const char* name : {"world000000.sec", "world001000.sec", "world002000.sec", "world000001.sec",
                           "world001001.sec", "world002001.sec"}) {
    append(world, std::string("#sec#"));
    append(world, readBytes(source + "/examples/" + name));
  }
  seed("map_loader", "example-world", world);
}

void imageSeeds(const std::string& source, const TempDir& dir) {
  TerrainMap map;
  // Everything below draws on this map, the command lines too, since they carry its water image
  // and its PGM.
  if (!generated(map, 2, 2, 0.5, 7)) return;
  std::string err;
  Bytes ground = written(dir, "g.bmp", [&](const std::string& p) { exportGround(map, p, &err); });
  Bytes water = written(dir, "w.bmp", [&](const std::string& p) { exportWater(map, p, -1, &err); });
  seed("bmp", "ground-65x65", ground);
  seed("bmp", "water-65x65", water);
  seed("bmp", "example-hills", readBytes(source + "/examples/hills.bmp"));
  seed("bmp", "example-lake", readBytes(source + "/examples/lake.bmp"));
  // Width, height and the pattern for bmpOf. The last two have no pixels at all, one for want of
  // columns and one for want of rows.
  const uint32_t sizes[][3] = {{1, 1, 0}, {2, 3, 1}, {3, 1, 2}, {5, 2, 3}, {4, 4, 5}, {0, 4, 0}, {4, 0, 0}};
  for (const auto& s : sizes)
    seed("bmp", "tiny-" + std::to_string(s[0]) + "x" + std::to_string(s[1]), bmpOf(dir, s[0], s[1], s[2]));

  // Command lines: the arguments, a pair of NUL bytes, then a.bmp, b.bmp and c.pgm.
  Bytes pgm;
  pgm = written(dir, "g.pgm", [&](const std::string& p) { statusCode(writeGround16(map, p), &err); });
  seed("pgm", "ground-65x65", pgm);
  // 3 x 2 samples of one byte each, as the maximum of 255 fits a byte, with a comment between the
  // magic number and the size.
  seed("pgm", "p5-8bit", Bytes{'P', '5', '\n', '#', ' ', 'c', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n',
                               1, 2, 3, 4, 5, 6});
  // A maximum above 255 means two bytes for each sample, the high byte first: 0x1234 and 0xABCD.
  seed("pgm", "p5-16bit", Bytes{'P', '5', ' ', '2', ' ', '1', ' ', '6', '5', '5', '3', '5', ' ', 0x12, 0x34, 0xAB,
                                0xCD});
  // Two bytes for each sample again, though the maximum is just 1023: the samples are 1023, the
  // maximum itself, and 256.
  seed("pgm", "p5-maxval-1023", Bytes{'P', '5', ' ', '2', ' ', '1', ' ', '1', '0', '2', '3', ' ', 0x03, 0xFF, 0x01, 0x00});
  Bytes plain;
  // Six decimal samples for 3 x 2, split unevenly over lines and with a comment among them,
  // because line ends carry no meaning in the plain form.
  append(plain, std::string("P2\n# plain\n3 2\n1000\n0 1 999\n1000 # end of row\n500 7\n"));
  seed("pgm", "p2", plain);
  // The size of the small map's vertex grid, so it imports as RAW16.
  auto ground16 = [&](const std::string& p) { statusCode(writeGround16(map, p), &err); };
  // The same writer as for the PGM and the PNG; the extension of the path decides the format.
  seed("pgm", "raw16-65x65", written(dir, "g.r16", ground16));
  seed("png", "ground-65x65", written(dir, "g.png", ground16));
  // colorType is the number PNG itself uses: 0 grey, 2 RGB, 3 palette, 4 grey with alpha.
  struct Kind {
    const char* name;
    int depth, colorType;
    bool interlaced;
  };
  for (const Kind& k : {Kind{"gray1", 1, 0, false}, Kind{"gray2", 2, 0, false}, Kind{"gray4", 4, 0, false},
                        Kind{"gray8", 8, 0, false}, Kind{"gray16", 16, 0, false}, Kind{"gray-alpha8", 8, 4, false},
                        Kind{"gray-alpha16", 16, 4, false}, Kind{"gray16-interlaced", 16, 0, true},
                        Kind{"gray2-interlaced", 2, 0, true}, Kind{"rgb8", 8, 2, false},
                        Kind{"palette8", 8, 3, false}}) {
    // A width of 11 leaves the last byte of a row partly unused below 8 bits: at depth 1 a row
    // takes 2 bytes and uses 11 of their 16 bits.
    PngRecipe recipe{11, 7, k.depth, k.colorType, k.interlaced, {}, {}};
    const int channels = k.colorType == 2 ? 3 : k.colorType == 4 ? 2 : 1;
    // Samples are kept below the depth's limit: for i = 1 the value 42 becomes 10 at depth 4.
    // Palette samples are taken modulo 2, as the palette below has two entries.
    for (uint32_t i = 0; i < 11 * 7 * static_cast<uint32_t>(channels); ++i)
      recipe.samples.push_back((i * 37 + 5) % (k.colorType == 3 ? 2 : 1u << k.depth));
    if (k.colorType == 3) recipe.palette = {0, 0, 0, 200, 100, 50};
    Bytes file = libpngFile(recipe);
    if (file.empty()) ++failures;
    seed("png", k.name, file);
    // Just the kind "gray16" passes this test. The closing IEND chunk takes 12 bytes, so cutting
    // 20 also reaches into the chunk before it.
    if (k.depth == 16 && k.colorType == 0 && !k.interlaced) {
      file.resize(file.size() - 20);
      seed("png", "gray16-cut", file);
    }
  }
  // Joins the arguments with single NUL bytes, so that the pair after the last one marks the end
  // of the list; an empty list gives the pair alone. a.bmp is a grey 40 x 30 pattern, while b.bmp
  // and c.pgm are the water and ground exports made above.
  auto commandLine = [&](const std::string& name, std::vector<std::string> args) {
    Bytes in;
    for (size_t i = 0; i < args.size(); ++i) {
      if (i > 0) in.push_back(0);
      append(in, args[i]);
    }
    in.push_back(0);
    in.push_back(0);
    append(in, bmpOf(dir, 40, 30, 4));
    append(in, std::string("#img#"));
    append(in, water);
    append(in, std::string("#img#"));
    append(in, pgm);
    seed("driver", name, in);
  };
  commandLine("import-save", {"w.mp", "/gl", "a.bmp", "/gw", "b.bmp", "1", "2", "/save", "out/", "w2"});
  commandLine("export", {"w.mp", "/el", "e.bmp", "/ew", "out/f.bmp", "-1", "/ew", "g.bmp", "2"});
  commandLine("remove-save-twice", {"w.mp", "/rw", "/save", ".", "w3", "/gl", "/el", "/save", "out", "w4"});
  // The first two numbers lie one step outside the range of a signed 32-bit integer, at 2^31 and
  // -2^31 - 1, and the third lies far above it.
  commandLine("range", {"w.mp", "/gw", "b.bmp", "2147483648", "-2147483649", "/ew", "x.bmp", "99999999999",
                        "/rw"});
  // "/gw" comes last with one number, where "import-save" gives it two, so the list ends in the
  // middle of a command.
  commandLine("short", {"w.mp", "/GL", "a.bmp", "/gw", "b.bmp", "1"});
  commandLine("no-map", {"missing.mp", "/gl", "a.bmp"});
  commandLine("none", {});
  // e.png and e.r16 are not among the images carried in the input: "/el16" names each of them
  // before "/gl16" does, so the order of the arguments matters.
  commandLine("heights16", {"w.mp", "/el16", "e.png", "/gl16", "e.png", "/el16", "e.r16", "/gl16", "e.r16", "/gl16",
                            "c.pgm", "/el16", "out/e.RAW"});
}

// World heights in each format, from the writers of "/elw" and by hand.
void worldSeeds(const TempDir& dir) {
  TerrainMap map;
  if (!generated(map, 2, 2, 0.5, 9)) return;
  std::string err;
  // One export call serves all four, with the format chosen by the extension. The target directory
  // differs from the extension for two of them: r32 goes to pfm and tif to tiff.
  for (const char* ext : {"tif", "exr", "pfm", "r32"}) {
    const std::string target = std::string(ext) == "r32" ? "pfm" : std::string(ext) == "tif" ? "tiff" : ext;
    seed(target, std::string("ground-65x65.") + ext,
         written(dir, std::string("g.") + ext, [&](const std::string& p) { (void)exportWorldHeights(map, p); }));
  }
  FloatImage image;
  startFloatImage(image, 7, 3, FloatCrop{});
  // 21 samples fill 7 x 3. They run from -100 to 650 in steps of 37.5, so there are negative and
  // fractional heights, and sample 4 is a hole without data.
  for (int i = 0; i < 21; ++i) image.samples.push_back(i == 4 ? kNoData : static_cast<float>(i) * 37.5f - 100.0f);
  auto small = [&](const char* target, const char* name, auto write) {
    seed(target, name, written(dir, name, [&](const std::string& p) { (void)write(image, p, nullptr); }));
  };
  small("tiff", "small-7x3.tif",
        [](const FloatImage& i, const std::string& p, Warnings* w) { return writeTiff(i, p, w); });
  small("exr", "small-7x3.exr", writeExr);
  small("pfm", "small-7x3.pfm", writePfm);
  // The positive scale of 1.0 marks the floats as big-endian: 0x41200000 is 10 and 0xC2480000 is
  // -50.
  Bytes big = {'P', 'f', ' ', '2', ' ', '1', ' ', '1', '.', '0', '\n', 0x41, 0x20, 0, 0, 0xC2, 0x48, 0, 0};
  seed("pfm", "big-endian-2x1", big);
  // "PF" is the colour form with three floats for a pixel, hence 12 bytes for 1 x 1; the negative
  // scale marks little-endian data.
  seed("pfm", "colour-1x1", Bytes{'P', 'F', '\n', '1', ' ', '1', '\n', '-', '1', '\n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

// Both kinds of a map's journal, with records, and both of the form earlier
// versions wrote.
void journalSeeds() {
  const std::string staging = std::string(kStagingName) + "-0123456789abcdef";
  // The fields left out here keep their defaults; the in-place journal sets them, with its flag
  // and the inode of the header.
  const std::string staged = encodeJournal({staging, 8, {"world", 256, 256}});
  const std::string inPlace = encodeJournal({staging, 1, {"m", 3, 2}, true, 1234567});
  seed("journal", "staged", Bytes(staged.begin(), staged.end()));
  seed("journal", "in-place", Bytes(inPlace.begin(), inPlace.end()));
  for (const bool madeInPlace : {false, true}) {
    std::string journal = encodeIntent({madeInPlace, staging, madeInPlace ? 1u : 8u, {"m", 2, 1}});
    // Records are bound to their intent by its sum, so the intent is decoded again to learn it
    // before a record can be encoded. The limits of 255 and 1000 leave ample room for a map "m" of
    // 2 x 1 sectors.
    const uint64_t sum = decodeIntent(journal, 255, 1000).value().sum;
    journal += encodeRecord(sum, RecordKind::kDirectory, 0, {2049, 1234, 1700000000, 5});
    // A file record reads back just at the index it was encoded for, so this one must come first
    // among the file records, directly after the directory record.
    if (madeInPlace) journal += encodeRecord(sum, RecordKind::kFile, 0, {1235, 9229, 1700000001, 6});
    if (madeInPlace) journal += std::string(kRecordBytes, '\0');  // a file not yet made
    // The commit record comes last in both journals; in the staged one it directly follows the
    // directory record.
    journal += encodeRecord(sum, RecordKind::kCommit, 0, {madeInPlace ? 1236u : 0u, 3, 0, 0});
    seed("journal", madeInPlace ? "map-in-place" : "map-staged", Bytes(journal.begin(), journal.end()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_seeds SOURCE_DIR OUT_DIR\n");
    return 2;
  }
  // Must be set before the seed functions run. They are independent of one another, so a failure
  // in one leaves the seeds of the others in place.
  outDir = argv[2];
  TempDir dir;
  mapSeeds(argv[1]);
  imageSeeds(argv[1], dir);
  worldSeeds(dir);
  journalSeeds();
  // 1 tells the caller that at least one seed could not be made or written, while 2 above is kept
  // for wrong usage.
  return failures == 0 ? 0 : 1;
}
