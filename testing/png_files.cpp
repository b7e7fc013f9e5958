/*
 * Writes and reads PNG files in memory through libpng's row functions. Encoding packs the samples
 * into rows, then hands them to libpng, whose output callback appends to a vector; decoding feeds
 * libpng from a vector and collects header, palette and rows. An error inside libpng jumps back to
 * the setjmp in write or read, which then returns false, and the caller destroys the libpng
 * structs on either outcome.
 */
#include "testing/png_files.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

struct Buffer {
  std::vector<uint8_t>* bytes;
  size_t at = 0;
};

void append(png_structp png, png_bytep data, size_t n) {
  auto* b = static_cast<Buffer*>(png_get_io_ptr(png));
  b->bytes->insert(b->bytes->end(), data, data + n);
}

// libpng expects exactly `n` bytes or an error, so a short file ends in png_error, which does not
// return.
void take(png_structp png, png_bytep data, size_t n) {
  auto* b = static_cast<Buffer*>(png_get_io_ptr(png));
  // `at` never passes the size, so the subtraction cannot wrap.
  if (n > b->bytes->size() - b->at) png_error(png, "end of file");
  std::memcpy(data, b->bytes->data() + b->at, n);
  b->at += n;
}

void quiet(png_structp, png_const_charp) {}

// libpng requires that an error handler does not return; the jump lands in the setjmp of write or
// read.
[[noreturn]] void fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

int channelsOf(int colorType) {
  switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// The row bytes of `recipe`, packed as the PNG stores them.
std::vector<uint8_t> packedRows(const PngRecipe& recipe, size_t* rowBytes) {
  const uint64_t perRow = uint64_t{recipe.width} * static_cast<uint64_t>(channelsOf(recipe.colorType));
  *rowBytes = static_cast<size_t>((perRow * static_cast<uint64_t>(recipe.depth) + 7) / 8);
  // The rows start as zeros because samples below 8 bits are OR-ed into their bytes.
  std::vector<uint8_t> rows(*rowBytes * recipe.height, 0);
  for (uint32_t y = 0; y < recipe.height; ++y) {
    uint8_t* row = rows.data() + y * *rowBytes;
    for (uint64_t i = 0; i < perRow; ++i) {
      const uint32_t v = recipe.samples[y * perRow + i];
      if (recipe.depth == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else if (recipe.depth == 8) {
        row[i] = static_cast<uint8_t>(v);
      } else {
        const uint64_t bit = i * static_cast<uint64_t>(recipe.depth);
        // The first sample takes the highest bits: at depth 4, sample 0 is shifted by 4 and sample
        // 1 by 0. A value wider than the depth would spill into its neighbour.
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - recipe.depth - static_cast<int>(bit % 8)));
      }
    }
  }
  return rows;
}

bool write(png_structp png, png_infop info, const PngRecipe& recipe, std::vector<uint8_t>& rows, size_t rowBytes,
           std::vector<png_color>& colours) {
  // The rows and colours belong to the caller, because a longjmp over local vectors would skip
  // their destructors.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_IHDR(png, info, recipe.width, recipe.height, recipe.depth, recipe.colorType,
               recipe.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!colours.empty()) png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  if (recipe.colourChunks) {
    png_set_gAMA(png, info, 1 / 2.2);
    png_set_cHRM(png, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
    png_color_8 bits{};
    bits.gray = static_cast<png_byte>(recipe.depth);
    png_set_sBIT(png, info, &bits);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Software");
    text.text = const_cast<char*>("a terrain editor");
    png_set_text(png, info, &text, 1);
  }
  png_write_info(png, info);
  // Adam7 takes 7 passes, other files 1. Every pass is given all the full rows, and libpng picks
  // the pixels it needs.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < recipe.height; ++y) png_write_row(png, rows.data() + y * rowBytes);
  png_write_end(png, nullptr);
  return true;
}

bool read(png_structp png, png_infop info, DecodedPng* out) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &out->width, &out->height, &out->depth, &out->colorType, &interlace, nullptr, nullptr);
  out->interlaced = interlace != PNG_INTERLACE_NONE;
  png_colorp colours = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) != 0) {
    for (int i = 0; i < count; ++i) out->palette.insert(out->palette.end(), {colours[i].red, colours[i].green, colours[i].blue});
  }
  const int passes = png_set_interlace_handling(png);
  // The row size is only settled after this call, so it must come before png_get_rowbytes.
  png_read_update_info(png, info);
  out->rowBytes = png_get_rowbytes(png, info);
  out->rows.assign(out->rowBytes * out->height, 0);
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < out->height; ++y) png_read_row(png, out->rows.data() + y * out->rowBytes, nullptr);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::vector<uint8_t> libpngFile(const PngRecipe& recipe) {
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
  png_infop info = png_create_info_struct(png);
  Buffer buffer{&file};
  png_set_write_fn(png, &buffer, append, nullptr);
  size_t rowBytes = 0;
  std::vector<uint8_t> rows = packedRows(recipe, &rowBytes);
  std::vector<png_color> colours;
  // Leftover bytes that do not make a full colour are ignored.
  for (size_t i = 0; i + 2 < recipe.palette.size(); i += 3)
    colours.push_back(png_color{recipe.palette[i], recipe.palette[i + 1], recipe.palette[i + 2]});
  const bool ok = write(png, info, recipe, rows, rowBytes, colours);
  png_destroy_write_struct(&png, &info);
  // A failed write may already have appended some bytes; clearing them makes empty mean refused.
  if (!ok) file.clear();
  return file;
}

bool decodeWithLibpng(const std::vector<uint8_t>& file, DecodedPng* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail, quiet);
  png_infop info = png_create_info_struct(png);
  // Buffer points to a vector that is not const, so the input is copied.
  std::vector<uint8_t> copy = file;
  Buffer buffer{&copy};
  png_set_read_fn(png, &buffer, take);
  *out = DecodedPng{};
  const bool ok = read(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

std::vector<uint16_t> gray16Samples(const DecodedPng& png) {
  std::vector<uint16_t> samples;
  // The high byte comes first: 0x12, 0x34 gives 0x1234.
  for (size_t i = 0; i + 1 < png.rows.size(); i += 2) samples.push_back(static_cast<uint16_t>(png.rows[i] << 8 | png.rows[i + 1]));
  return samples;
}
