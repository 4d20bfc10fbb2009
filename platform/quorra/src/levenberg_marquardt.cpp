#include "quorra/quorra.h"

#include <Eigen/Dense>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Iteration limits: a fit stops after two successive negligible improvements,
// when the damping grows beyond any useful step, or after kMaxIterations.
constexpr int kMaxIterations = 1000;
constexpr double kStartDamping = 1e-3;
constexpr double kMaxDamping = 1e12;
constexpr double kNegligibleImprovement = 1e-9;

class Problem {
public:
    Problem(const float* x, const float* y, const float* sig, int ndata, int ma, QuorraModel model)
        : x_(x), y_(y), sig_(sig), ndata_(ndata), ma_(ma), model_(model),
          params_(static_cast<std::size_t>(ma)), dyda_(static_cast<std::size_t>(ma)) {}

    // Chi-square at `p`, with the normal equations alpha * delta = beta when
    // `alpha` and `beta` are given. NaN when the model is not finite there.
    double Evaluate(const Eigen::VectorXd& p, Eigen::MatrixXd* alpha, Eigen::VectorXd* beta) {
        for (int k = 0; k < ma_; ++k) params_[k] = static_cast<float>(p(k));
        if (alpha) {
            alpha->setZero(ma_, ma_);
            beta->setZero(ma_);
        }
        double chi2 = 0.0;
        Eigen::VectorXd gradient(ma_);
        for (int i = 0; i < ndata_; ++i) {
            float model_y = 0.0f;
            for (float& d : dyda_) d = 0.0f;
            model_(x_[i], params_.data(), &model_y, dyda_.data(), ma_);
            const double weight = 1.0 / (static_cast<double>(sig_[i]) * sig_[i]);
            const double residual = static_cast<double>(y_[i]) - model_y;
            chi2 += residual * residual * weight;
            if (alpha) {
                for (int k = 0; k < ma_; ++k) gradient(k) = dyda_[k];
                alpha->noalias() += weight * gradient * gradient.transpose();
                beta->noalias() += (weight * residual) * gradient;
            }
        }
        if (!std::isfinite(chi2)) return std::numeric_limits<double>::quiet_NaN();
        if (alpha && !(alpha->allFinite() && beta->allFinite())) return std::numeric_limits<double>::quiet_NaN();
        return chi2;
    }

    // The parameters rounded as the caller will hold them.
    Eigen::VectorXd AsStored(const Eigen::VectorXd& p) const {
        Eigen::VectorXd stored(ma_);
        for (int k = 0; k < ma_; ++k) stored(k) = static_cast<float>(p(k));
        return stored;
    }

private:
    const float* x_;
    const float* y_;
    const float* sig_;
    int ndata_;
    int ma_;
    QuorraModel model_;
    std::vector<float> params_;
    std::vector<float> dyda_;
};

bool ValidDeviations(const float* sig, int ndata) {
    for (int i = 0; i < ndata; ++i)
        if (!(std::isfinite(sig[i]) && sig[i] > 0.0f)) return false;
    return true;
}

}  // namespace

float LevenbergMarquardt(float* x, float* y, float* sig, int ndata, float* a, int ma, QuorraModel model) {
    if (!x || !y || !sig || !a || !model || ndata < 1 || ma < 1) return kQuorraFitFailed;
    if (!ValidDeviations(sig, ndata)) return kQuorraFitFailed;

    Problem problem(x, y, sig, ndata, ma, model);
    Eigen::VectorXd p(ma);
    for (int k = 0; k < ma; ++k) p(k) = a[k];
    if (!p.allFinite()) return kQuorraFitFailed;

    Eigen::MatrixXd alpha;
    Eigen::VectorXd beta;
    double chi2 = problem.Evaluate(p, &alpha, &beta);
    if (!std::isfinite(chi2)) return kQuorraFitFailed;

    double damping = kStartDamping;
    int negligible_steps = 0;
    for (int iteration = 0; iteration < kMaxIterations && damping <= kMaxDamping; ++iteration) {
        Eigen::MatrixXd damped = alpha;
        for (int k = 0; k < ma; ++k) damped(k, k) *= 1.0 + damping;
        // A parameter without influence has a zero row; the least-norm solution
        // simply leaves it alone.
        const Eigen::VectorXd delta = damped.completeOrthogonalDecomposition().solve(beta);
        if (!delta.allFinite()) {
            damping *= 10.0;
            continue;
        }
        const Eigen::VectorXd trial = problem.AsStored(p + delta);
        Eigen::MatrixXd trial_alpha;
        Eigen::VectorXd trial_beta;
        const double trial_chi2 = problem.Evaluate(trial, &trial_alpha, &trial_beta);
        if (std::isfinite(trial_chi2) && trial_chi2 < chi2) {
            const bool negligible = chi2 - trial_chi2 <= kNegligibleImprovement * chi2;
            p = trial;
            chi2 = trial_chi2;
            alpha = std::move(trial_alpha);
            beta = std::move(trial_beta);
            damping *= 0.1;
            negligible_steps = negligible ? negligible_steps + 1 : 0;
            if (negligible_steps >= 2 || chi2 == 0.0) break;
        } else {
            damping *= 10.0;
        }
    }

    for (int k = 0; k < ma; ++k) a[k] = static_cast<float>(p(k));
    // The error is the root mean square of the weighted residuals: it stays
    // comparable across data sets and far below the failure value.
    const double rms = std::sqrt(chi2 / ndata);
    const float below_failure = std::nextafter(kQuorraFitFailed, 0.0f);
    return rms < below_failure ? static_cast<float>(rms) : below_failure;
}
