// Small helpers of the upload tests: scratch directories, files, the
// command path, and a working directory for the duration of one call.
#ifndef ROBOT_UPLOAD_HELPERS_H
#define ROBOT_UPLOAD_HELPERS_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace upload_test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it.
class scratch_dir {
  public:
    scratch_dir() {
        const char *base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/robot-upload-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ec;
        // Give back any permission a test took away, so that all of it goes.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec))
                chmod(it->path().c_str(), 0755);
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::string &path() const {
        return path_;
    }
    std::string operator/(const std::string &name) const {
        return path_ + "/" + name;
    }

  private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), mode);
}

inline bool file_exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for the life of the object.
class scoped_env {
  public:
    scoped_env(const char *name, const std::string &value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~scoped_env() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char *name_;
    bool had_;
    std::string old_;
};

// Changes the working directory for the life of the object.
class scoped_cwd {
  public:
    explicit scoped_cwd(const std::string &dir) : old_(std::filesystem::current_path()) {
        if (chdir(dir.c_str()) != 0)
            throw std::runtime_error("chdir " + dir + " failed");
    }
    ~scoped_cwd() {
        if (chdir(old_.c_str()) != 0)
            abort();
    }

  private:
    std::filesystem::path old_;
};

} // namespace upload_test

#endif
