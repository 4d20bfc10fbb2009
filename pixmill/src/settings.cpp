/*
 * Holds the library's process-wide settings and works out the value in force each time one is
 * asked for. A value set by the program wins, then an environment variable, then a built-in
 * default. Text settings sit behind a mutex and numbers in atomics, so setters and getters may run
 * on different threads. Nothing is cached from the environment, so a changed variable takes effect
 * at the next call unless the program has set a value. The thread count also depends on whether
 * the process has forked.
 */
#include "pixmill/settings.h"

#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// One value set by the program, guarded because any thread may read it.
class Setting {
public:
    // Null and the empty string both clear the setting, which brings the environment and the
    // default back into play.
    void Set(const char* value) {
        std::lock_guard lock(mutex_);
        if (value && *value) value_ = value;
        else value_.reset();
    }
    // Returns a copy made under the lock, so the caller's string stays valid when another thread
    // calls Set.
    std::optional<std::string> Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> value_;
};

// A function-local static is built on first use, so a setter works even when called from another
// file's static initialiser.
Setting& ArgusWipTemplate() {
    static Setting setting;
    return setting;
}

Setting& VideoTempDir() {
    static Setting setting;
    return setting;
}

// A variable that is set but empty counts as unset, so the search moves on to the next source.
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string(value);
    return std::nullopt;
}

// A number set by the program; 0 means "not set".
class NumberSetting {
public:
    // Relaxed order is enough because each number stands alone; no other data is published through
    // it.
    void Set(unsigned long long value) { value_.store(value, std::memory_order_relaxed); }
    unsigned long long Get() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<unsigned long long> value_{0};
};

NumberSetting& MaxImagePixels() {
    static NumberSetting setting;
    return setting;
}

NumberSetting& MaxFramePixels() {
    static NumberSetting setting;
    return setting;
}

NumberSetting& MaxAllocationBytes() {
    static NumberSetting setting;
    return setting;
}

NumberSetting& JpegQuality() {
    static NumberSetting setting;
    return setting;
}

NumberSetting& ThreadCount() {
    static NumberSetting setting;
    return setting;
}

// A positive decimal number from the environment; anything else is ignored.
std::optional<unsigned long long> EnvironmentNumber(const char* name) {
    auto text = Environment(name);
    if (!text) return std::nullopt;
    // strtoull reports overflow through errno and does not clear it on success, so it is reset
    // before the call.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text->c_str(), &end, 10);
    // The whole text must be digits that fit: "12x", an empty parse, an overflow and "0" all give
    // nothing, and the caller falls back.
    if (errno != 0 || end == text->c_str() || *end != '\0' || value == 0 || text->front() == '-')
        return std::nullopt;
    return value;
}

// Zero is the "not set" mark of NumberSetting, so a limit can't be set to 0; doing so restores the
// environment or the fallback.
unsigned long long Limit(const NumberSetting& setting, const char* variable, unsigned long long fallback) {
    if (auto value = setting.Get()) return value;
    if (auto value = EnvironmentNumber(variable)) return *value;
    return fallback;
}

constexpr unsigned long long kDefaultMaxPixels = 1'000'000'000ULL;
constexpr unsigned long long kDefaultMaxAllocationBytes = 16ULL << 30;

}  // namespace

void SetArgusWipTemplate(const char* path) { ArgusWipTemplate().Set(path); }

// The path is only put together here, not checked for existence; it is empty when no source yields
// one.
std::string GetArgusWipTemplate() {
    if (auto value = ArgusWipTemplate().Get()) return *value;
    if (auto value = Environment("PIXMILL_ARGUSWIP_TEMPLATE")) return *value;
    if (auto data = Environment("XDG_DATA_HOME")) return *data + "/pixmill/arguswip.template";
    if (auto home = Environment("HOME")) return *home + "/.local/share/pixmill/arguswip.template";
    return {};
}

void SetVideoTempDir(const char* directory) { VideoTempDir().Set(directory); }

std::string GetVideoTempDir() {
    if (auto value = VideoTempDir().Get()) return *value;
    if (auto value = Environment("PIXMILL_VIDEO_TMPDIR")) return *value;
    if (auto value = Environment("TMPDIR")) return *value;
    return "/tmp";
}

void SetMaxImagePixels(unsigned long long pixels) { MaxImagePixels().Set(pixels); }
unsigned long long GetMaxImagePixels() {
    return Limit(MaxImagePixels(), "PIXMILL_MAX_IMAGE_PIXELS", kDefaultMaxPixels);
}

void SetMaxFramePixels(unsigned long long pixels) { MaxFramePixels().Set(pixels); }
unsigned long long GetMaxFramePixels() {
    return Limit(MaxFramePixels(), "PIXMILL_MAX_FRAME_PIXELS", kDefaultMaxPixels);
}

void SetMaxAllocationBytes(unsigned long long bytes) { MaxAllocationBytes().Set(bytes); }
unsigned long long GetMaxAllocationBytes() {
    return Limit(MaxAllocationBytes(), "PIXMILL_MAX_ALLOCATION_BYTES", kDefaultMaxAllocationBytes);
}

void SetJpegQuality(int quality) {
    // 0 returns to the environment or the default; anything else is clamped.
    JpegQuality().Set(quality == 0 ? 0 : static_cast<unsigned long long>(std::clamp(quality, 1, 100)));
}

int GetJpegQuality() {
    constexpr unsigned long long kDefaultQuality = 95;
    // The environment value skips the clamp in SetJpegQuality, so the upper bound is applied again
    // below: 500 becomes 100.
    const unsigned long long quality = Limit(JpegQuality(), "PIXMILL_JPEG_QUALITY", kDefaultQuality);
    return static_cast<int>(std::min<unsigned long long>(quality, 100));
}

namespace {
int RequestedThreadCount();
}  // namespace

void SetThreadCount(int threads) {
    // 0 is a meaningful request (every core), so store it shifted by one.
    ThreadCount().Set(threads < 0 ? 0 : static_cast<unsigned long long>(threads) + 1);
}

int GetThreadCount() {
    // The runtime's worker threads do not cross fork(): a child of a process
    // that may have started them keeps to its own thread.
    if (pixmill::ThreadsLostByFork()) return 1;
    const int count = RequestedThreadCount();
    // Noted before the count is handed out, because the caller may start workers with it; a child
    // forked later can then be recognised above.
    if (count > 1) pixmill::NoteThreadsStarted();
    return count;
}

namespace {

int RequestedThreadCount() {
    unsigned long long requested = 0;
    // Undoes the shift of SetThreadCount: 4 is stored as 5 and gives 4, 0 is stored as 1 and gives
    // every core. From the environment, "0" needs its own test because EnvironmentNumber rejects
    // it, and unreadable text gives 1.
    if (auto stored = ThreadCount().Get()) requested = stored - 1;
    else if (auto text = Environment("PIXMILL_THREADS")) requested = (*text == "0") ? 0 : EnvironmentNumber("PIXMILL_THREADS").value_or(1);
    else requested = 1;
    if (requested == 0) {
        // hardware_concurrency may return 0 when the number of cores is unknown; one thread is
        // used then.
        unsigned cores = std::thread::hardware_concurrency();
        return cores == 0 ? 1 : static_cast<int>(cores);
    }
    return requested > 1024 ? 1024 : static_cast<int>(requested);
}

}  // namespace
