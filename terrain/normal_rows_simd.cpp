// The vector kernels of normal_rows.h. Each is compiled for its instruction
// set function by function, so the program as a whole runs on any x86-64
// processor; fastestKernel() tells at run time which of them it may call. The
// kernel is written once, in normal_rows_simd.inc, over eight lanes of
// floats (AVX) and eight lanes of doubles: two AVX registers of four, or one
// AVX-512 register of eight.
#include "terrain/normal_rows.h"

namespace {

// The cells one at a time, each first word read alone.
void readCellsFrom(int64_t first, const TerrainVertex* cells, int64_t count, float heightScale, uint32_t* words,
                   float* heights) {
  for (int64_t i = first; i < count; ++i) {
    words[i] = firstWord(cells[i]);
    heights[i] = worldHeightOf(static_cast<uint16_t>(words[i] >> 16), heightScale);
  }
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace avx2 {
namespace {

#define SIMD_TARGET __attribute__((target("avx2,fma")))
// The steps are inlined into the eight-vertex step whatever the optimisation
// level: a step called with its vectors in memory is several times slower.
#define SIMD_INLINE SIMD_TARGET inline __attribute__((always_inline))

// Lanes 0-3 and 4-7.
struct Doubles {
  __m256d lo, hi;
};

SIMD_INLINE __m256 narrow(Doubles d) { return _mm256_set_m128(_mm256_cvtpd_ps(d.hi), _mm256_cvtpd_ps(d.lo)); }
SIMD_INLINE Doubles roundTrip(Doubles d) {
  return {_mm256_cvtps_pd(_mm256_cvtpd_ps(d.lo)), _mm256_cvtps_pd(_mm256_cvtpd_ps(d.hi))};
}
// A half at a time: joining the halves in a register would cost a shuffle.
SIMD_INLINE void storeNarrowed(float* p, Doubles d) {
  _mm_store_ps(p, _mm256_cvtpd_ps(d.lo));
  _mm_store_ps(p + 4, _mm256_cvtpd_ps(d.hi));
}
// Each half converted with its memory operand, which costs less than
// extracting the upper half and converting it from a register. Written in
// assembly, and volatile, so that the compiler neither takes the floats from
// the register they were stored from nor keeps the doubles from one use to
// the next, which would spill them.
SIMD_INLINE Doubles widenStored(const float* p) {
  __m256d lo, hi;
  asm volatile("vcvtps2pd %1, %0" : "=x"(lo) : "m"(*reinterpret_cast<const __m128*>(p)));
  asm volatile("vcvtps2pd %1, %0" : "=x"(hi) : "m"(*reinterpret_cast<const __m128*>(p + 4)));
  return {lo, hi};
}
SIMD_INLINE Doubles loadDoubles(const double* p) { return {_mm256_load_pd(p), _mm256_load_pd(p + 4)}; }
SIMD_INLINE void storeDoubles(double* p, Doubles d) {
  _mm256_store_pd(p, d.lo);
  _mm256_store_pd(p + 4, d.hi);
}
SIMD_INLINE Doubles add(Doubles a, Doubles b) {
  return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)};
}
SIMD_INLINE Doubles sub(Doubles a, Doubles b) {
  return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)};
}
SIMD_INLINE Doubles mul(Doubles a, Doubles b) {
  return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)};
}
SIMD_INLINE Doubles fmadd(Doubles a, Doubles b, Doubles c) {
  return {_mm256_fmadd_pd(a.lo, b.lo, c.lo), _mm256_fmadd_pd(a.hi, b.hi, c.hi)};
}
SIMD_INLINE Doubles fmsub(Doubles a, Doubles b, Doubles c) {
  return {_mm256_fmsub_pd(a.lo, b.lo, c.lo), _mm256_fmsub_pd(a.hi, b.hi, c.hi)};
}
SIMD_INLINE Doubles fnmadd(Doubles a, Doubles b, Doubles c) {
  return {_mm256_fnmadd_pd(a.lo, b.lo, c.lo), _mm256_fnmadd_pd(a.hi, b.hi, c.hi)};
}
SIMD_INLINE Doubles broadcast(double v) { return {_mm256_set1_pd(v), _mm256_set1_pd(v)}; }
SIMD_INLINE Doubles toDoubles(__m256i v) {
  return {_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1))};
}
SIMD_INLINE __m256i truncated(Doubles d) {
  return _mm256_set_m128i(_mm256_cvttpd_epi32(d.hi), _mm256_cvttpd_epi32(d.lo));
}

#include "terrain/normal_rows_simd.inc"

// The first words of eight cells, their even 32-bit words. The normals
// loaded with them are dropped unlooked at, so another thread may be
// writing them meanwhile: an x86 load takes each of them whole, old or new.
// (Masked loads that leave them out, and masked stores of the normals,
// take several times as long on the processors measured.)
SIMD_INLINE __m256i firstWords(const TerrainVertex* cells) {
  const auto* p = reinterpret_cast<const __m256i*>(cells);
  const __m256i lo = _mm256_loadu_si256(p), hi = _mm256_loadu_si256(p + 1);
  // The words at 0, 2 of each lane of lo and hi, then the quarters in order.
  const __m256 packed = _mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), 0x88);
  return _mm256_castpd_si256(_mm256_permute4x64_pd(_mm256_castps_pd(packed), 0xD8));
}

// worldHeightOf of eight words at a time: (height * 2^-16) * heightScale is
// taken as height * (heightScale * 2^-16), the same product, as scaling by
// 2^-16 is exact in double; it is rounded once to double and then to float.
SIMD_TARGET int64_t readCells(const TerrainVertex* cells, int64_t count, float heightScale, uint32_t* words,
                              float* out) {
  const __m256d scale = _mm256_set1_pd(static_cast<double>(heightScale) * 0x1p-16);
  int64_t done = 0;
  for (; done + 8 <= count; done += 8) {
    const __m256i first = firstWords(cells + done);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + done), first);
    const __m256i heights = _mm256_srli_epi32(first, 16);
    const __m256d lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(heights));
    const __m256d hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(heights, 1));
    _mm256_storeu_ps(out + done, _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(hi, scale)),
                                                 _mm256_cvtpd_ps(_mm256_mul_pd(lo, scale))));
  }
  return done;
}

#undef SIMD_INLINE
#undef SIMD_TARGET

}  // namespace
}  // namespace avx2

namespace avx512 {
namespace {

#define SIMD_TARGET __attribute__((target("avx2,fma,avx512f")))
#define SIMD_INLINE SIMD_TARGET inline __attribute__((always_inline))

using Doubles = __m512d;

// The conversions are the zero-masked forms with every lane selected: the
// plain forms start from an undefined register, which GCC 12 warns about.
constexpr __mmask8 kAll = 0xFF;

SIMD_INLINE __m256 narrow(Doubles d) { return _mm512_maskz_cvtpd_ps(kAll, d); }
SIMD_INLINE Doubles roundTrip(Doubles d) { return _mm512_maskz_cvtps_pd(kAll, narrow(d)); }
SIMD_INLINE void storeNarrowed(float* p, Doubles d) { _mm256_store_ps(p, narrow(d)); }
SIMD_INLINE Doubles widenStored(const float* p) { return _mm512_maskz_cvtps_pd(kAll, _mm256_load_ps(p)); }
SIMD_INLINE Doubles loadDoubles(const double* p) { return _mm512_load_pd(p); }
SIMD_INLINE void storeDoubles(double* p, Doubles d) { _mm512_store_pd(p, d); }
SIMD_INLINE Doubles add(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
SIMD_INLINE Doubles sub(Doubles a, Doubles b) { return _mm512_sub_pd(a, b); }
SIMD_INLINE Doubles mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
SIMD_INLINE Doubles fmadd(Doubles a, Doubles b, Doubles c) { return _mm512_fmadd_pd(a, b, c); }
SIMD_INLINE Doubles fmsub(Doubles a, Doubles b, Doubles c) { return _mm512_fmsub_pd(a, b, c); }
SIMD_INLINE Doubles fnmadd(Doubles a, Doubles b, Doubles c) { return _mm512_fnmadd_pd(a, b, c); }
SIMD_INLINE Doubles broadcast(double v) { return _mm512_set1_pd(v); }
SIMD_INLINE Doubles toDoubles(__m256i v) { return _mm512_maskz_cvtepi32_pd(kAll, v); }
SIMD_INLINE __m256i truncated(Doubles d) { return _mm512_maskz_cvttpd_epi32(kAll, d); }

#include "terrain/normal_rows_simd.inc"

#undef SIMD_INLINE
#undef SIMD_TARGET

}  // namespace
}  // namespace avx512

NormalKernel fastestKernel() {
  __builtin_cpu_init();
  // The kernels take fused multiply-adds, which every processor with these
  // units has; asked all the same.
  if (!__builtin_cpu_supports("fma")) return NormalKernel::kPortable;
  if (__builtin_cpu_supports("avx512f")) return NormalKernel::kAvx512;
  if (__builtin_cpu_supports("avx2")) return NormalKernel::kAvx2;
  return NormalKernel::kPortable;
}

int64_t interiorNormals(NormalKernel kernel, const NormalRows& rows, int64_t first, int64_t count,
                        PackedNormal* out) {
  switch (kernel) {
    case NormalKernel::kAvx512:
      return avx512::interiorNormals(rows, first, count, out);
    case NormalKernel::kAvx2:
      return avx2::interiorNormals(rows, first, count, out);
    case NormalKernel::kPortable:
    case NormalKernel::kFastest:
      break;
  }
  return 0;
}

namespace {

// The AVX-512 kernel's processors have AVX2 too.
bool vectorCells(NormalKernel kernel) { return kernel == NormalKernel::kAvx2 || kernel == NormalKernel::kAvx512; }

}  // namespace

void readCells(NormalKernel kernel, const TerrainVertex* cells, int64_t count, float heightScale, uint32_t* words,
               float* heights) {
  const int64_t done = vectorCells(kernel) ? avx2::readCells(cells, count, heightScale, words, heights) : 0;
  readCellsFrom(done, cells, count, heightScale, words, heights);
}

#else  // not x86: the portable kernel does every vertex

NormalKernel fastestKernel() { return NormalKernel::kPortable; }

int64_t interiorNormals(NormalKernel, const NormalRows&, int64_t, int64_t, PackedNormal*) { return 0; }

void readCells(NormalKernel, const TerrainVertex* cells, int64_t count, float heightScale, uint32_t* words,
               float* heights) {
  readCellsFrom(0, cells, count, heightScale, words, heights);
}

#endif
