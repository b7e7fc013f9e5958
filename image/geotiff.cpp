/*
 * Reads a TIFF's georeferencing into a GeoReference and sets it again on a TIFF being written. On
 * reading, the key directory and its parameter arrays are fetched first and checked by
 * parseGeoKeys, since the raster type found there decides whether the origin shifts by half a
 * pixel. The transform then comes from the matrix tag or, without one, from the pixel scale and
 * tie point. On writing, the origin is already a pixel's outer corner, so keysWithAreaPixels makes
 * the keys say so. Tag data belongs to libtiff and is copied out before the handle closes.
 */
#include "image/geotiff.h"

#include <tiffio.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "image/tiff_library.h"
#include "platform/messages.h"

namespace {

constexpr uint32_t kPixelScaleTag = 33550;
constexpr uint32_t kTiepointTag = 33922;
constexpr uint32_t kTransformationTag = 34264;
// The numbers of this tag and the next two also occur inside the directory: a key's location field
// holds one of them when its value lies in that tag.
constexpr uint32_t kKeyDirectoryTag = 34735;
constexpr uint32_t kDoubleParamsTag = 34736;
constexpr uint32_t kAsciiParamsTag = 34737;

constexpr uint16_t kModelTypeKey = 1024;
constexpr uint16_t kGeographicTypeKey = 2048;
constexpr uint16_t kProjectedTypeKey = 3072;

// More than any CRS needs; a larger claim is a broken or hostile file.
constexpr uint32_t kMaxParams = uint32_t{1} << 16;


// The values of tag `tag` when the file gives it as `type`: false with
// nothing in `count` when it is absent; a failure when it has another type.
Status tagValues(TIFF* t, uint32_t tag, TIFFDataType type, const char* name, uint32_t* count, const void** data) {
  *count = 0;
  *data = nullptr;
  // libtiff makes up a field for an unknown tag it meets in a directory, so a null field here
  // means the file does not have the tag.
  const TIFFField* field = TIFFFieldWithTag(t, tag);
  if (field == nullptr) return {};
  uint32_t n = 0;
  void* values = nullptr;
  // A tag libtiff does not know comes with a 32-bit count; one it defines
  // with a 16-bit count is read so.
  if (TIFFFieldPassCount(field) == 0) return {};
  // TIFFGetField is variadic and writes the count through the pointer it gets, so the variable's
  // width must match the field's read count. The wrong one would leave a wrong count or overwrite
  // memory beside it.
  if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
    if (TIFFGetField(t, tag, &n, &values) != 1 || values == nullptr) return {};
  } else if (TIFFFieldReadCount(field) == TIFF_VARIABLE) {
    uint16_t n16 = 0;
    if (TIFFGetField(t, tag, &n16, &values) != 1 || values == nullptr) return {};
    n = n16;
  } else {
    return {};
  }
  // Callers cast the data to the element type they asked for. Floats taken as doubles, for
  // example, would be read to twice their length. The outputs are set only after this test, so on
  // failure the count stays 0.
  if (TIFFFieldDataType(field) != type) {
    return fail(FailureCode::kRefused, std::string("the GeoTIFF tag ") + name + " (" + decimal(tag) +
                                           ") is of TIFF type " + decimal(static_cast<int>(TIFFFieldDataType(field))) +
                                           ", not of the type GeoTIFF gives it");
  }
  *count = n;
  *data = values;
  return {};
}

// Makes a copy that outlives the TIFF handle. A count of 0 comes with a null pointer, which memcpy
// must not be given.
std::vector<double> doubles(const void* data, uint32_t count) {
  std::vector<double> v(count);
  if (count > 0) std::memcpy(v.data(), data, sizeof(double) * count);
  return v;
}

bool allFinite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

// Without a precision, to_chars gives the shortest text that reads back as the same double. That
// is at most 24 characters, so the buffer cannot run out and the error code needs no test.
std::string shortest(double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

Status tooLong(const char* name, uint32_t count) {
  return fail(FailureCode::kRefused, std::string("the GeoTIFF tag ") + name + " holds " + decimal(count) +
                                         " values, more than the " + decimal(kMaxParams) + " a CRS can need");
}

}  // namespace

// The directory is a header of four values, the last being the number of keys, then four values a
// key: id, location, count and value. {1, 1, 0, 1, 1024, 0, 1, 2} thus holds one key and sets
// modelType to 2. Codes are stored as the loop goes, so a failure at a later key leaves the
// earlier ones in `geo`.
Status parseGeoKeys(const std::vector<uint16_t>& keys, const std::vector<double>& doubleParams,
                    const std::string& ascii, GeoReference* geo) {
  if (keys.empty()) return {};
  if (keys.size() < 4) {
    return fail(FailureCode::kRefused, "the GeoKeyDirectory holds " + decimal(keys.size()) +
                                           " values, fewer than its header of 4");
  }
  // With n = 3 the directory needs 4 + 12 = 16 values. More than that is accepted and the surplus
  // ignored; fewer would let the loop index past the end.
  const uint64_t n = keys[3];
  if (4 + 4 * n > keys.size()) {
    return fail(FailureCode::kRefused, "the GeoKeyDirectory claims " + decimal(n) + " keys (" + decimal(4 + 4 * n) +
                                           " values) but holds " + decimal(keys.size()) + " values");
  }
  for (uint64_t k = 0; k < n; ++k) {
    const uint16_t id = keys[4 + 4 * k], location = keys[5 + 4 * k], count = keys[6 + 4 * k],
                   value = keys[7 + 4 * k];
    uint64_t available = 0;
    // Location 0 means the value field is the value itself, so there is room for just one.
    if (location == 0) {
      available = 1;
      if (count > 1) {
        return fail(FailureCode::kRefused, "GeoKey " + decimal(id) + " holds " + decimal(count) +
                                               " values in its entry, which holds only one");
      }
    } else if (location == kDoubleParamsTag) {
      available = doubleParams.size();
    } else if (location == kAsciiParamsTag) {
      available = ascii.size();
    } else if (location == kKeyDirectoryTag) {
      available = keys.size();
    } else {
      return fail(FailureCode::kRefused, "GeoKey " + decimal(id) + " points into tag " + decimal(location) +
                                             ", which is not one of the GeoTIFF parameter tags");
    }
    // Here the value field is an offset into the named array. With 8 doubles, offset 5 and count 3
    // reach exactly 8 and pass, while offset 6 and count 3 reach 9 and fail.
    if (location != 0 && uint64_t{value} + count > available) {
      return fail(FailureCode::kRefused, "GeoKey " + decimal(id) + " claims values " + decimal(value) + " to " +
                                             decimal(uint64_t{value} + count) + " of tag " + decimal(location) +
                                             ", which holds " + decimal(available));
    }
    // The three codes are taken only from values held in the entry. If an id is repeated, the last
    // one wins.
    if (location == 0) {
      if (id == kModelTypeKey) geo->modelType = value;
      if (id == kGeographicTypeKey) geo->geographicCode = value;
      if (id == kProjectedTypeKey) geo->projectedCode = value;
    }
  }
  return {};
}

Result<GeoReference> readGeoReference(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Failure{FailureCode::kRefused, std::string("cannot open: ") + std::strerror(errno)};
  // The size sets the limit handed to libtiff below: a file of 10,000 bytes allows 14,096, and no
  // file allows more than 1 GiB.
  const auto fileBytes = static_cast<uint64_t>(st.st_size);
  TiffMessages messages;
  // The tags are small; what a file claims beyond its own size is refused.
  const TiffOptions options = makeTiffOptions(&messages, std::min<uint64_t>(fileBytes + 4096, uint64_t{1} << 30));
  if (options == nullptr) return Failure{FailureCode::kOutOfMemory, "cannot read the georeferencing: out of memory"};
  // Opening reads the first directory, which is why the result describes the first image. The "m"
  // turns memory mapping off. The handle is declared after the messages and options, so it is
  // closed before they are destroyed.
  TiffHandle tif(TIFFOpenExt(path.c_str(), "rm", options.get()));
  if (tif == nullptr) {
    return Failure{FailureCode::kRefused,
                   "not a TIFF file libtiff can open" + (messages.error.empty() ? "" : " (libtiff: " + messages.error + ")")};
  }
  TIFF* t = tif.get();
  GeoReference geo;
  // Both variables are reused by the tagValues calls that follow, so each tag's data has to be
  // copied before the next is fetched.
  uint32_t count = 0;
  const void* data = nullptr;
  if (Status s = tagValues(t, kKeyDirectoryTag, TIFF_SHORT, "GeoKeyDirectory", &count, &data); !s.ok()) return s.failure();
  // The limit allows for the header and four values a key: 4 + 4 * 65536 = 262148.
  if (count > 4 + 4 * kMaxParams) return tooLong("GeoKeyDirectory", count).failure();
  geo.keys.assign(static_cast<const uint16_t*>(data), static_cast<const uint16_t*>(data) + count);
  if (Status s = tagValues(t, kDoubleParamsTag, TIFF_DOUBLE, "GeoDoubleParams", &count, &data); !s.ok()) return s.failure();
  if (count > kMaxParams) return tooLong("GeoDoubleParams", count).failure();
  geo.doubleParams = doubles(data, count);
  if (Status s = tagValues(t, kAsciiParamsTag, TIFF_ASCII, "GeoAsciiParams", &count, &data); !s.ok()) return s.failure();
  if (count > kMaxParams) return tooLong("GeoAsciiParams", count).failure();
  // Kept with its ending 0, as the file gives it.
  geo.asciiParams.assign(static_cast<const char*>(data), count);
  // This has to come before the raster type loop, which indexes by the key count in the header
  // without checking it again.
  if (Status s = parseGeoKeys(geo.keys, geo.doubleParams, geo.asciiParams, &geo); !s.ok()) return s.failure();

  // The raster type moves the tie point by half a pixel when a pixel is a point.
  bool pixelIsPoint = false;
  // parseGeoKeys has refused directories of one to three values, so this test only passes over an
  // empty one.
  if (geo.keys.size() >= 4) {
    for (uint64_t k = 0; k < geo.keys[3]; ++k)
      if (geo.keys[4 + 4 * k] == kRasterTypeKey && geo.keys[5 + 4 * k] == 0) pixelIsPoint = geo.keys[7 + 4 * k] == 2;
  }
  // The matrix takes precedence: when it is present, the pixel scale and tie point are not read at
  // all.
  if (Status s = tagValues(t, kTransformationTag, TIFF_DOUBLE, "ModelTransformation", &count, &data); !s.ok())
    return s.failure();
  if (count != 0) {
    if (count != 16) {
      return Failure{FailureCode::kRefused, "the GeoTIFF tag ModelTransformation holds " + decimal(count) +
                                                " values, not the 16 of a 4 x 4 matrix"};
    }
    const std::vector<double> m = doubles(data, count);
    // This must precede the tests on single elements. A NaN in m[1] compares unequal to 0, so it
    // would mark the grid as rotated and skip the final check of the pixel size.
    if (!allFinite(m)) return Failure{FailureCode::kRefused, "the GeoTIFF tag ModelTransformation holds a value that is not finite"};
    geo.hasTransform = true;
    // The matrix is stored row by row: x = m[0] * column + m[1] * row + m[3], and y = m[4] *
    // column + m[5] * row + m[7]. Nonzero m[1] or m[4] therefore means the axes are mixed. Ground
    // y falls as rows go down in a north-up image, so m[5] = -30 becomes a pixelY of 30.
    geo.rotated = m[1] != 0 || m[4] != 0;
    geo.pixelX = m[0];
    geo.pixelY = -m[5];
    geo.originX = m[3];
    geo.originY = m[7];
  } else {
    if (Status s = tagValues(t, kPixelScaleTag, TIFF_DOUBLE, "ModelPixelScale", &count, &data); !s.ok()) return s.failure();
    if (count != 0) {
      // Two values are enough, as the size along z is not used.
      if (count < 2 || count > 3) {
        return Failure{FailureCode::kRefused, "the GeoTIFF tag ModelPixelScale holds " + decimal(count) +
                                                  " values, not the 3 of a pixel's size along x, y and z"};
      }
      const std::vector<double> scale = doubles(data, count);
      uint32_t tieCount = 0;
      const void* tieData = nullptr;
      if (Status s = tagValues(t, kTiepointTag, TIFF_DOUBLE, "ModelTiepoint", &tieCount, &tieData); !s.ok())
        return s.failure();
      // A scale alone does not place the image, so a missing tie point, with a count of 0, is
      // refused here too.
      if (tieCount < 6 || tieCount % 6 != 0 || tieCount > kMaxParams) {
        return Failure{FailureCode::kRefused, "the GeoTIFF gives ModelPixelScale with a ModelTiepoint of " +
                                                  decimal(tieCount) + " values, not 6 a tie point"};
      }
      // Only the first tie point is used; each is a pixel position (three values) followed by a
      // ground position (three values).
      const std::vector<double> tie = doubles(tieData, 6);
      if (!allFinite(scale) || !allFinite(tie)) {
        return Failure{FailureCode::kRefused, "the GeoTIFF's ModelPixelScale or ModelTiepoint holds a value that is not finite"};
      }
      geo.hasTransform = true;
      geo.pixelX = scale[0];
      geo.pixelY = scale[1];
      // Steps back from the tied pixel to pixel (0, 0). With a scale of 30 and pixel (10, 20) tied
      // to (500000, 4000000), the origin is 500000 - 300 = 499700 across and 4000000 + 600 =
      // 4000600 up.
      geo.originX = tie[3] - tie[0] * scale[0];
      geo.originY = tie[4] + tie[1] * scale[1];
    }
  }
  // In a file whose pixels are points, the position found is the centre of pixel (0, 0). With
  // pixels of 30 the outer corner lies 15 to the left and 15 up.
  if (geo.hasTransform && pixelIsPoint) {
    geo.originX -= geo.pixelX / 2;
    geo.originY += geo.pixelY / 2;
  }
  // A rotated grid is let through, since its diagonal terms may rightly be 0 or negative. For the
  // others, a matrix with m[5] = 30 gives a pixelY of -30 and is refused.
  if (geo.hasTransform && !geo.rotated && !(geo.pixelX > 0 && geo.pixelY > 0)) {
    return Failure{FailureCode::kRefused, "the GeoTIFF's pixels are " + shortest(geo.pixelX) + " x " +
                                              shortest(geo.pixelY) +
                                              " (across x down), not above 0: the image is not north-up"};
  }
  return geo;
}

std::vector<uint16_t> keysWithAreaPixels(const std::vector<uint16_t>& keys) {
  // A directory that does not hold its keys (parseGeoKeys refuses it) is
  // none.
  if (keys.size() < 4 || 4 + 4 * uint64_t{keys[3]} > keys.size()) return {1, 1, 0, 1, kRasterTypeKey, 0, 1, 1};
  // Copies the header and the counted keys only, dropping surplus values, so that an added key
  // goes directly among the real ones.
  std::vector<uint16_t> out(keys.begin(), keys.begin() + 4 + 4 * uint64_t{keys[3]});
  for (uint64_t k = 0; k < out[3]; ++k) {
    if (out[4 + 4 * k] == kRasterTypeKey) {
      out[5 + 4 * k] = 0;
      out[6 + 4 * k] = 1;
      out[7 + 4 * k] = 1;
      return out;
    }
  }
  // Keys stand sorted by their id.
  uint64_t at = 0;
  while (at < out[3] && out[4 + 4 * at] < kRasterTypeKey) ++at;
  // With keys 1024 and 2048, `at` is 1, so the entry goes in at index 8 and 2048 moves to index
  // 12. The header count must then rise from 2 to 3, or readers would miss the last key.
  const uint16_t entry[4] = {kRasterTypeKey, 0, 1, 1};
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(4 + 4 * at), entry, entry + 4);
  ++out[3];
  return out;
}

// Neither hasTransform nor rotated is looked at here, so the caller must pass a north-up reference
// with its transform filled in.
void setGeoTiffTags(TIFF* t, const GeoReference& geo) {
  // The field before each name says whether a count is passed. The first four tags take a uint32_t
  // count and a pointer, the text tag just a 0-terminated string. The TIFFSetField calls below are
  // variadic, so their arguments must match this table exactly, casts included.
  static const TIFFFieldInfo kFields[] = {
      {kPixelScaleTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelPixelScale")},
      {kTiepointTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("ModelTiepoint")},
      {kKeyDirectoryTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SHORT, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoKeyDirectory")},
      {kDoubleParamsTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, const_cast<char*>("GeoDoubleParams")},
      {kAsciiParamsTag, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GeoAsciiParams")},
  };
  // The fields must be registered before the first TIFFSetField, which rejects tags libtiff does
  // not know.
  TIFFMergeFieldInfo(t, kFields, sizeof kFields / sizeof kFields[0]);
  const double scale[3] = {geo.pixelX, geo.pixelY, 0.0};
  // Ties pixel (0, 0) to the origin, so readGeoReference gets the same origin back with nothing to
  // subtract.
  const double tie[6] = {0.0, 0.0, 0.0, geo.originX, geo.originY, 0.0};
  TIFFSetField(t, kPixelScaleTag, uint32_t{3}, scale);
  TIFFSetField(t, kTiepointTag, uint32_t{6}, tie);
  // The origin already includes any half-pixel shift. Keeping a raster type of point would make a
  // reader apply the shift a second time.
  const std::vector<uint16_t> keys = keysWithAreaPixels(geo.keys);
  TIFFSetField(t, kKeyDirectoryTag, static_cast<uint32_t>(keys.size()), keys.data());
  if (!geo.doubleParams.empty())
    TIFFSetField(t, kDoubleParamsTag, static_cast<uint32_t>(geo.doubleParams.size()), geo.doubleParams.data());
  // Written up to its first 0: libtiff ends the text itself.
  const std::string ascii(geo.asciiParams.c_str());
  if (!ascii.empty()) TIFFSetField(t, kAsciiParamsTag, ascii.c_str());
}
