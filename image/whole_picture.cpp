/*
 * Collects the rows a format's reader delivers into one whole image. The reader calls a sink's
 * begin first, which resets the image, takes its size from the shape and answers what to keep; row
 * then stores each row by that size. The sinks hold a reference to the image they fill. The read
 * functions point a sink at a local image and move it to the caller's only once the rows succeed,
 * so a half-read picture is never handed over.
 */
#include "image/whole_picture.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// `sinkOf` ties the sink to `read`, which must live until `readRows` returns.
template <typename Image>
Status readWhole(Image& image, const std::string& path, const RowReader& readRows, RowSink (*sinkOf)(Image&)) {
  InputFile file;
  if (Status opened = file.open(path); !opened.ok()) return fail(FailureCode::kRefused, "cannot open: " + opened.reason());
  image = Image{};
  Image read;
  if (Status rows = readRows(file, sinkOf(read)); !rows.ok()) return rows;
  image = std::move(read);
  return {};
}

}  // namespace

RowSink wholeGray16Sink(Gray16Image& image) {
  RowSink sink;
  sink.begin = [&image](const PictureShape& shape) -> Result<KeptRows> {
    image = Gray16Image{};
    image.width = shape.width;
    image.height = shape.height;
    return keptWithin(shape, 0, shape.height, shape.width);
  };
  // Rows come in order, top first: each one extends the samples.
  sink.row = [&image](uint32_t, const SampleRow& row) {
    image.samples.insert(image.samples.end(), row.heights, row.heights + image.width);
  };
  return sink;
}

RowSink wholeRgbSink(RgbImage& image) {
  RowSink sink;
  sink.begin = [&image](const PictureShape& shape) -> Result<KeptRows> {
    freeImage(image);
    image.width = shape.width;
    image.height = shape.height;
    image.sized = true;
    return keptWithin(shape, 0, shape.height, shape.width);
  };
  // Rows come bottom-up and fill the buffer from its end; it grows to the
  // rows that arrived, not to what the header claims.
  sink.row = [&image](uint32_t y, const SampleRow& row) {
    const uint64_t rowBytes = uint64_t{image.width} * 3;
    // The first row sizes the buffer for itself and those above: y = 99 at width 10 gives 30 * 100
    // = 3000 bytes. A later row with a larger y would not fit.
    if (image.pixels.empty() && rowBytes > 0) image.pixels.resize(rowBytes * (uint64_t{y} + 1));
    std::memcpy(image.row(y), row.bgr, rowBytes);
  };
  return sink;
}

RowSink wholeFloatSink(FloatImage& image, const FloatCrop& crop) {
  RowSink sink;
  sink.begin = [&image, crop](const PictureShape& shape) -> Result<KeptRows> {
    image = FloatImage{};
    if (Status fits = checkKeptSamples(crop, shape.width, shape.height); !fits.ok()) return fits.failure();
    startFloatImage(image, shape.width, shape.height, crop);
    const uint64_t kept = uint64_t{image.keptWidth} * image.keptHeight;
    if (shape.wideValues) {
      image.wideSamples.resize(kept);
    } else {
      image.samples.resize(kept);
    }
    return keptWithin(shape, 0, image.keptHeight, image.keptWidth);
  };
  sink.row = [&image](uint32_t y, const SampleRow& row) {
    // Here y counts kept rows, not picture rows: y = 2 with keptWidth 5 fills samples 10 to 14.
    const uint64_t at = uint64_t{y} * image.keptWidth;
    // Only one of the two buffers was sized in begin, so a filled wideSamples marks a picture kept
    // as doubles.
    if (!image.wideSamples.empty()) {
      std::copy(row.values, row.values + image.keptWidth, image.wideSamples.begin() + static_cast<int64_t>(at));
      return;
    }
    for (uint32_t x = 0; x < image.keptWidth; ++x) image.samples[at + x] = static_cast<float>(row.values[x]);
  };
  return sink;
}

Status readWholeFloat(FloatImage& image, const FloatCrop& crop, const std::function<Status(const RowSink& sink)>& readRows) {
  image = FloatImage{};
  FloatImage read;
  if (Status rows = readRows(wholeFloatSink(read, crop)); !rows.ok()) return rows;
  image = std::move(read);
  return {};
}

Status readWholeFile(Gray16Image& image, const std::string& path, const RowReader& readRows) {
  return readWhole(image, path, readRows, wholeGray16Sink);
}

Status readWholeFile(RgbImage& image, const std::string& path, const RowReader& readRows) {
  return readWhole(image, path, readRows, wholeRgbSink);
}
