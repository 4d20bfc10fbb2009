#pragma once
// Least-squares fitting and symmetric eigen decomposition.
//
//   float err = LevenbergMarquardt(x, y, sig, ndata, a, ma, model);
//   if (err == kQuorraFitFailed) { /* a holds the last accepted parameters */ }
//
//   float* values = ...;  float** vectors = ...;   // n and n x n
//   VNeumannEigens(matrix, n, values, vectors);   // vectors[i][k]: component i of vector k

#define QUORRA_API __attribute__((visibility("default")))

// The result of a fit that could not be carried out.
inline constexpr float kQuorraFitFailed = 1000000.0f;

// Model callback: y = f(x; a[0 .. na-1]) and dyda[k] = df/da[k].
using QuorraModel = void (*)(float x, float* a, float* y, float* dyda, int na);

// Improves the ma parameters `a` in place so that model(x[i]; a) fits y[i]
// (standard deviation sig[i]) for the ndata points in the least-squares sense.
// Returns the error of the final fit, the root mean square of the weighted
// residuals, sqrt(sum(((y[i] - f(x[i])) / sig[i])^2) / ndata), or exactly
// kQuorraFitFailed when no fit is possible (no data or parameters, a non-positive
// or non-finite deviation, a model giving non-finite values at the start); `a`
// is then left as it was handed in.
QUORRA_API float LevenbergMarquardt(float* x, float* y, float* sig, int ndata, float* a, int ma,
                                    QuorraModel model);

// Eigenvalues (increasing) and unit eigenvectors (columns of `vectors`) of the
// n x n symmetric matrix given by row pointers; only its lower triangle is read.
// Returns 1, or 0 (outputs untouched) for n < 1, null arrays or non-finite input.
QUORRA_API int VNeumannEigens(float** matrix, int n, float* values, float** vectors);
