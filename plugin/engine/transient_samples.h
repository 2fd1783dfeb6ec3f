// The transient sample table: short stereo attack sounds of the loud top keys, computed
// once from modal parameters at 44.1 kHz instead of being loaded from files.
//
// Layout: 18 rows of 8193 interleaved stereo frames (left, right). Rows 0 to 14 are five
// key blocks (keys 103 to 107) of three velocity rows each (row 3 block + velocity row);
// rows 15 to 17 are the second layer of block 1 (key 104), silent from frame 6615 on.
// Frame 8192 of every row is 0 so that interpolation past the last frame reads silence.
#pragma once

namespace kiro {

inline constexpr int kTransientSampleRows = 18;
inline constexpr int kTransientSampleFrames = 8193;
inline constexpr int kTransientSampleStride = 2 * kTransientSampleFrames;  // floats per row
inline constexpr int kTransientSampleSize = kTransientSampleRows * kTransientSampleStride;
inline constexpr double kTransientSampleLength = 8192.0;  // playable frames
inline constexpr double kTransientSampleRate = 44100.0;
inline constexpr int kTransientLayer2Row = 15;
inline constexpr int kTransientLayer2Frames = 6615;  // 0.15 s

// The process-wide table, built on the first call (exactly once, even when several threads
// call at the same time); later calls only return it. Call it before audio starts.
const float* transientSamples();

// Fills a table of kTransientSampleSize floats.
void buildTransientSamples(float* table);

} // namespace kiro
