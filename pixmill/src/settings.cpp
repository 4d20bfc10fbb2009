#include "pixmill/settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

// One value set by the program, guarded because any thread may read it.
class Setting {
public:
    void Set(const char* value) {
        std::lock_guard lock(mutex_);
        if (value && *value) value_ = value;
        else value_.reset();
    }
    std::optional<std::string> Get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> value_;
};

Setting& ArgusWipTemplate() {
    static Setting setting;
    return setting;
}

Setting& VideoTempDir() {
    static Setting setting;
    return setting;
}

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string(value);
    return std::nullopt;
}

}  // namespace

void SetArgusWipTemplate(const char* path) { ArgusWipTemplate().Set(path); }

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
