// A console root for one benchmark run, under $TMPDIR (default /tmp): its
// configuration folder, the other folders asked for and, when asked, our
// rptsvc.dll and evtmsg.dll. Made the console of the process; removed by
// the process that made it (a forked child leaves it to its parent).
#ifndef ROSTER_BENCH_BENCH_ROOT_H_
#define ROSTER_BENCH_BENCH_ROOT_H_

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

#ifndef ROSTER_MODULE_DIR_DEFAULT
#define ROSTER_MODULE_DIR_DEFAULT "modules"
#endif

class BenchRoot {
 public:
  enum class Modules { kNone, kEventLog };

  explicit BenchRoot(const char* name, Modules modules = Modules::kNone,
                     std::initializer_list<const char*> folders = {})
      : owner_(getpid()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + name + ".XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    root_ = dir + "/";
    mkdir((root_ + "config").c_str(), 0755);
    for (const char* folder : folders) mkdir((root_ + folder).c_str(), 0755);
    if (modules == Modules::kEventLog) {
      const char* from = std::getenv("ROSTER_MODULE_DIR");
      const std::filesystem::path dll =
          from != nullptr && *from != 0 ? from : ROSTER_MODULE_DIR_DEFAULT;
      for (const char* module : {"rptsvc.dll", "evtmsg.dll"}) {
        std::filesystem::copy_file(dll / module, root_ + module);
      }
    }
    Activate();
    unsetenv("ROSTER_TRACE_FILE");
  }
  ~BenchRoot() {
    if (getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  BenchRoot(const BenchRoot&) = delete;
  BenchRoot& operator=(const BenchRoot&) = delete;

  void Activate() const { setenv("ROSTER_CONSOLE_ROOT", root_.c_str(), 1); }
  const std::string& path() const { return root_; }  // ends with '/'
  std::string Database() const { return root_ + "config/clientdb.db"; }

 private:
  pid_t owner_;
  std::string root_;
};

#endif  // ROSTER_BENCH_BENCH_ROOT_H_
