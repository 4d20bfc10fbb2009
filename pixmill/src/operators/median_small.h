#pragma once
// The 3 x 3 and 5 x 5 medians, row by row, in as many lanes as the processor
// offers. Every instruction set gives the same bits: the lanes do the same
// comparisons in the same order, and their minimum and maximum keep the
// second operand on a tie exactly as the scalar form does.

namespace pixmill::median {

enum class Isa { Scalar, Sse, Avx, Avx512 };

// The widest instruction set this processor and system support.
Isa BestIsa();

// Scratch of one row: `Window` buffers of cols + Window - 1 floats.
struct RowScratch {
    float* columns[5];
};

// out[x] = the middle of the window x-h .. x+h over the `window` rows given
// (each `cols` contiguous samples of one channel, already clamped to the
// image); columns past the borders repeat the border columns. window is 3 or 5.
void MedianRow(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out, Isa isa);

// The same for one instruction set each (defined in their own files).
void MedianRowScalar(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out);
void MedianRowSse(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out);
void MedianRowAvx(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out);
void MedianRowAvx512(int window, const float* const* rows, int cols, const RowScratch& scratch, float* out);

}  // namespace pixmill::median
