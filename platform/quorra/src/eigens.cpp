/*
 * Solves a symmetric n x n eigenproblem in double precision and returns 1 with float eigenvalues
 * in ascending order, the unit eigenvector k in column k of vectors, or 0 on failure.
 */
#include "quorra/quorra.h"

#include <Eigen/Eigenvalues>

int VNeumannEigens(float** matrix, int n, float* values, float** vectors) {
    if (n < 1 || !matrix || !values || !vectors) return 0;
    Eigen::MatrixXd a(n, n);
    for (int r = 0; r < n; ++r) {
        if (!matrix[r] || !vectors[r]) return 0;
        for (int c = 0; c <= r; ++c) {
            // Only the lower triangle is read; entries above the diagonal are ignored.
            a(r, c) = matrix[r][c];
            a(c, r) = matrix[r][c];
        }
    }
    if (!a.allFinite()) return 0;
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(a, Eigen::ComputeEigenvectors);
    if (solver.info() != Eigen::Success) return 0;
    for (int k = 0; k < n; ++k) {
        values[k] = static_cast<float>(solver.eigenvalues()(k));
        for (int i = 0; i < n; ++i) vectors[i][k] = static_cast<float>(solver.eigenvectors()(i, k));
    }
    return 1;
}
