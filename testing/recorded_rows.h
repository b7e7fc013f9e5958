#ifndef SECTORMAP_TESTING_RECORDED_ROWS_H_
#define SECTORMAP_TESTING_RECORDED_ROWS_H_

// A row sink that records what a reader delivers: the shape it was told,
// the order of the rows and the values of each, so that a test can hold a
// reader to the sink's contract.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "image/sample_rows.h"

struct RecordedRows {
  PictureShape shape;
  bool began = false;
  std::vector<uint32_t> order;                   ///< the rows as they came
  std::map<uint32_t, std::vector<double>> rows;  ///< the kept columns of each row
};

/// Keeps rows [y0, y0 + rows) and columns [0, columns) of what the reader
/// offers (clipped to the picture) and records it in `recorded`.
inline RowSink recordingSink(RecordedRows& recorded, uint32_t y0, uint32_t rows, uint32_t columns) {
  auto kept = std::make_shared<KeptRows>();
  RowSink sink;
  sink.begin = [&recorded, kept, y0, rows, columns](const PictureShape& shape) -> Result<KeptRows> {
    recorded.shape = shape;
    recorded.began = true;
    *kept = keptWithin(shape, y0, rows, columns);
    return *kept;
  };
  sink.row = [&recorded, kept](uint32_t y, const SampleRow& row) {
    recorded.order.push_back(y);
    recorded.rows[y].assign(row.values, row.values + kept->endColumn);
  };
  return sink;
}

#endif  // SECTORMAP_TESTING_RECORDED_ROWS_H_
