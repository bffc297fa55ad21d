// SPDX-License-Identifier: MIT
#include "tests/support/SoundServer.hpp"
#include "tests/support/TestPaths.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

// Runs a private PulseAudio or PipeWire server with a null sink for tests, records what that sink
// plays, and points this process's ALSA at it. Start builds a scratch folder, launches the daemons
// through Launch in dependency order and lets WaitReady poll until the sink is the default.
// ChildProcess puts each daemon, recorder and short-lived tool in a process group of its own,
// entered in a shared, mutex-guarded set until it is reaped. ServerEnv cuts the daemons off from
// the user's sound set-up, while ClientEnvironment applies ClientEnv to the test process and
// restores the old values afterwards. A Recording and a ClientEnvironment rely on files in the
// server's folder, so both must be finished with before the server is destroyed.
extern char** environ;

namespace quillon::testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Process groups started and not yet reaped, killed at exit if a test left any behind.
std::mutex& GroupsMutex() {
  static std::mutex m;
  return m;
}
// Read and changed only with GroupsMutex held. An id has to leave the set once its process is
// reaped, since the system may then give the number to an unrelated process.
std::set<pid_t>& Groups() {
  static std::set<pid_t> groups;
  return groups;
}

void KillLeftGroups() {
  std::lock_guard lock(GroupsMutex());
  // A negative id addresses the whole group, so helpers that a daemon forked are reached too.
  for (pid_t group : Groups()) ::kill(-group, SIGKILL);
  Groups().clear();
}

void RegisterGroup(pid_t group) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(KillLeftGroups); });
  std::lock_guard lock(GroupsMutex());
  Groups().insert(group);
}

void UnregisterGroup(pid_t group) {
  std::lock_guard lock(GroupsMutex());
  Groups().erase(group);
}

// Uses stat rather than opening the path, so it also works for the Unix sockets the servers
// create.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A file that is missing or cannot be opened gives an empty string, not an error. Logs and RunTool
// depend on this when a process wrote nothing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing parent folders first, which the nested PipeWire and WirePlumber
// configuration paths need, and replaces an existing file.
void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The last `lines` lines of a text.
std::string Tail(const std::string& text, int lines) {
  if (text.empty()) return text;
  size_t pos = text.size();
  // Looks for one line break more than `lines`, because the last one ends the final line. With
  // "a\nb\nc\n" and 2 lines the breaks are found at 5, 3 and 1, and the text from 2 on, "b\nc\n",
  // is returned. Running out of breaks means the text is short enough to return whole.
  for (int i = 0; i <= lines && pos > 0; ++i) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

// ALSA configuration strings are double-quoted; our paths never need escapes.
std::string Quoted(const std::string& s) {
  // A quote, backslash or line break would end or alter the quoted string and so change the
  // meaning of the configuration around it.
  if (s.find_first_of("\"\\\n") != std::string::npos)
    throw std::runtime_error("unusable path for an ALSA configuration: " + s);
  return "\"" + s + "\"";
}

// Replaces the value where the name is present and appends it otherwise. Appending blindly could
// hand a child two entries of one name, leaving it to the child which one counts.
void Set(Environment& env, const std::string& name, const std::string& value) {
  for (auto& [n, v] : env) {
    if (n == name) {
      v = value;
      return;
    }
  }
  env.emplace_back(name, value);
}

// Variables through which a user's own sound set-up would reach a process.
bool UsersSoundVariable(const std::string& name) {
  // These match only at the start of a name: PULSE_SERVER is caught, MY_PULSE_SERVER is not.
  static const char* const prefixes[] = {"PULSE_", "PIPEWIRE_", "WIREPLUMBER_", "SPA_", "JACK_"};
  for (const char* p : prefixes)
    if (name.rfind(p, 0) == 0) return true;
  static const char* const names[] = {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                      "XDG_STATE_HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS",
                                      "DISPLAY", "WAYLAND_DISPLAY", "ALSA_CONFIG_PATH"};
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

const char* PartName(SoundServer::Part part) {
  switch (part) {
    case SoundServer::Part::PulseAudio: return "pulseaudio";
    case SoundServer::Part::PipeWire: return "pipewire";
    case SoundServer::Part::PipeWirePulse: return "pipewire-pulse";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace

// Copies the environment as it is now; later setenv calls do not change the result. The split is
// at the first '=', so "A=b=c" becomes the name "A" and the value "b=c".
Environment CurrentEnvironment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    env.emplace_back(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
  }
  return env;
}

// ---------------------------------------------------------------------------------------------
// ChildProcess

std::string ChildProcess::Find(const std::string& program) {
  // A name with a slash is taken as a path and not searched for, as a shell does. An empty result
  // means that nothing executable was found.
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry stands for the current folder, so "/usr/bin::/bin" also looks in ".".
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Throws when the program is not found, a file cannot be opened or the fork fails. A failing
// execve comes too late for that: the object is then constructed as usual and the failure shows as
// exit status 127 in Wait.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& env,
                           const std::string& logPath) {
  if (argv.empty()) throw std::runtime_error("ChildProcess: no program");
  const std::string path = Find(argv[0]);
  if (path.empty()) throw std::runtime_error(argv[0] + " is not installed (not found in PATH)");

  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  std::vector<char*> args;
  // The pointers borrow the caller's strings, which outlive the fork. The cast is there because
  // execve takes non-const pointers though it leaves the strings unchanged.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  envText.reserve(env.size());
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only after every string is in place, as a vector that grows moves its
  // strings and would leave earlier pointers dangling.
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Append mode keeps output and errors, which share this descriptor, from overwriting each other.
  // Close-on-exec keeps the original descriptors out of the program; the copies made by dup2 do
  // not inherit that flag and stay open.
  const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (logFd < 0 || nullFd < 0) {
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    throw std::runtime_error("ChildProcess: cannot open " + logPath);
  }
  const pid_t parent = ::getpid();
  // No signal handler of ours may run in the child before exec.
  sigset_t all, old;
  // Blocked before the fork, not in the child, so that there is no moment at which a handler could
  // run there. The parent gets its old mask back as soon as fork returns.
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // Dies with the thread that started it, whatever ends that thread (a crash, ctest's kill).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between the fork and the prctl above, in which case no death signal
    // would come. A changed parent id reveals that.
    if (::getppid() != parent) _exit(127);
    ::dup2(nullFd, STDIN_FILENO);
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    // An ignored signal stays ignored across exec, so the defaults are put back; otherwise a
    // daemon could, for example, disregard the SIGINT or SIGTERM meant to end it.
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    // The blocked mask also survives exec, and the program would start deaf to every signal that
    // can be blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), args.data(), envp.data());
    // Leaves with _exit, since exit would run the test process's exit handlers and flush its
    // copied stdio buffers in the child.
    _exit(127);
  }
  // Saved at once, because the calls that follow may overwrite errno before the failure is
  // reported.
  const int forkErrno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(logFd);
  ::close(nullFd);
  if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(forkErrno));
  ::setpgid(pid, pid);  // also here, so that the group exists before any kill of it
  pid_ = pid;
  RegisterGroup(pid);
  // Gives -1 on a kernel without pidfd_open. That is no error: Wait then sleeps in short steps
  // instead of polling the descriptor.
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Kill returns only once the process is reaped, so no zombie outlives the object.
ChildProcess::~ChildProcess() {
  Kill();
  if (pidfd_ >= 0) ::close(pidfd_);
}

// Reaches the process alone, not its group. Once a status is stored the process has been reaped
// and its id may belong to another, so nothing is sent.
void ChildProcess::Signal(int signal) const {
  if (!status_) ::kill(pid_, signal);
}

// Kills the whole group and blocks until the process itself is reaped. Calling it again, or after
// Wait has returned a status, does nothing, which lets destructors call it freely.
void ChildProcess::Kill() {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  int st = 0;
  while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
  }
  // Stored only after the reaping. From here on Signal, Kill and Wait leave the process id alone.
  status_ = st;
  UnregisterGroup(pid_);
}

// Returns the raw wait status, to be read with WIFEXITED and its kin, or nothing if the process is
// still running at the limit; it is not killed then. A limit of zero makes a single look.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Looked at without reaping: until it is reaped its id stays its own, so the kill of its
    // group below cannot reach a process that took the id over.
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when no child has ended and leaves si_pid at 0, so the
    // id has to be compared as well.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
      // What it left running in its group goes with it.
      ::kill(-pid_, SIGKILL);
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      status_ = st;
      UnregisterGroup(pid_);
      return status_;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Whole milliseconds are compared, so less than 1 ms left counts as time up. This also keeps a
    // negative timeout, which means forever, away from poll.
    if (left <= 0ms) return std::nullopt;
    if (pidfd_ >= 0) {
      // The descriptor becomes readable when the process ends, so the wait finishes then and not
      // at the next step of a timer. The loop goes round again to reap it.
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, 5ms));
    }
  }
}

ToolResult RunTool(const std::vector<std::string>& argv, const Environment& env,
                   std::chrono::milliseconds limit, const std::string& scratchDir) {
  static std::atomic<unsigned> serial{0};
  // The process id and a counter make the name unique, so tools run at the same time, from several
  // threads or test processes, do not share an output file.
  const std::string log = scratchDir + "/tool-" + std::to_string(::getpid()) + "-" +
                          std::to_string(serial++) + ".out";
  ToolResult result;
  try {
    ChildProcess tool(argv, env, log);
    const std::optional<int> status = tool.Wait(limit);
    // After a timeout or death by a signal, exitCode keeps its initial value. Leaving the try
    // block destroys `tool`, which kills one that is still running before its output is read.
    if (status && WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  } catch (const std::runtime_error& e) {
    // A tool that could not be started is reported through the output text and not by an
    // exception, so polling conditions can call this without a handler of their own.
    result.output = e.what();
    return result;
  }
  result.output = ReadFile(log);
  std::error_code ignored;
  std::filesystem::remove(log, ignored);
  return result;
}

// ---------------------------------------------------------------------------------------------
// SoundServer

std::string SoundServer::PipeWireAlsaPlugin(std::string* why) {
  // Where configure unpacked the package, once it has done so whole (its version noted); looked
  // for once, as the tree does not change while the tests run.
  static const std::filesystem::path dir = testpaths::BinaryDir() / "pipewire-alsa";
  // The search runs on the first call only and an empty result is kept too.
  static const std::string path = [] {
    std::error_code ec;
    // Without the version file the unpacked tree may be incomplete, so it is treated as if it were
    // absent.
    if (!Exists((dir / "version").string())) return std::string();
    for (auto it = std::filesystem::recursive_directory_iterator(dir / "root", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "libasound_module_pcm_pipewire.so") return it->path().string();
    return std::string();
  }();
  if (path.empty() && why != nullptr)
    *why = "PipeWire's ALSA plugin is not in the build tree (" + dir.string() +
           "): CMake unpacks it from Debian's pipewire-alsa package at configure time "
           "(apt-get download); configure again with Debian's apt reachable";
  return path;
}

// Makes only the folders and files that ServerEnv and ClientEnv point to; no process is started
// yet.
SoundServer::SoundServer(Kind kind) : kind_(kind) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillon-server-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw Unavailable("no scratch folder for a sound server");
  dir_ = pattern;
  runtimeDir_ = dir_ + "/run";
  for (const char* sub : {"/run", "/home", "/config", "/state", "/data"})
    std::filesystem::create_directories(dir_ + sub);
  ::chmod(runtimeDir_.c_str(), 0700);
  // Clients never start a server of their own when ours does not answer.
  WriteFile(dir_ + "/client.conf", "autospawn = no\n");
  // The servers' own view of ALSA: nothing (no card is opened by a test's server).
  WriteFile(dir_ + "/server-asound.conf", "");
}

SoundServer::~SoundServer() {
  // Stopped processes die of SIGKILL as well; the last started goes first.
  for (auto it = procs_.rbegin(); it != procs_.rend(); ++it) it->process->Kill();
  // The processes are gone before the folder is removed, so none can write new files into it
  // during the removal.
  procs_.clear();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<SoundServer> SoundServer::Start(Kind kind) {
  // Fully constructed and owned before anything is launched: if a start step throws, the
  // destructor kills what is already running and removes the folder.
  std::unique_ptr<SoundServer> server(new SoundServer(kind));
  if (kind == Kind::PulseAudio)
    server->StartPulseAudio();
  else
    server->StartPipeWire();
  return server;
}

Environment SoundServer::ServerEnv() const {
  Environment env;
  // Drops the user's settings first and then adds our own, since names such as PULSE_CLIENTCONFIG
  // match the filter themselves. Others, such as PATH, pass through.
  for (auto& [name, value] : CurrentEnvironment())
    if (!UsersSoundVariable(name)) env.emplace_back(name, value);
  Set(env, "HOME", dir_ + "/home");
  Set(env, "XDG_RUNTIME_DIR", runtimeDir_);
  Set(env, "XDG_CONFIG_HOME", dir_ + "/config");
  Set(env, "XDG_STATE_HOME", dir_ + "/state");
  Set(env, "XDG_DATA_HOME", dir_ + "/data");
  Set(env, "PULSE_CLIENTCONFIG", dir_ + "/client.conf");
  Set(env, "ALSA_CONFIG_PATH", dir_ + "/server-asound.conf");
  // The session bus of a PipeWire session; for PulseAudio a path where none answers, so that
  // it neither finds the user's bus nor starts one.
  Set(env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtimeDir_ + "/bus");
  return env;
}

ChildProcess& SoundServer::Launch(const std::string& name, const std::vector<std::string>& argv,
                                  const Environment& env, std::optional<Part> part) {
  try {
    // The name also names the log file, where Logs looks for it, so it must be unique within a
    // server. A helper without a part gets PulseAudio as a placeholder, which Find disregards
    // because isPart is false.
    procs_.push_back({part.value_or(Part::PulseAudio), part.has_value(), name,
                      std::make_unique<ChildProcess>(argv, env, dir_ + "/" + name + ".log")});
  } catch (const std::runtime_error& e) {
    throw Unavailable(e.what());
  }
  // The process is held by a pointer of its own, so this reference stays valid when procs_ grows.
  return *procs_.back().process;
}

void SoundServer::WaitReady(const std::string& what, std::chrono::milliseconds limit,
                            const std::function<bool()>& ready) {
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    // Asked before the deadline is looked at, so even a zero limit gets one try. The condition may
    // take time itself: with a 10 s limit and a 2 s tool call the wait can last about 12 s.
    if (ready()) return;
    // Any launched process that ends makes the start fail at once, with the logs, instead of after
    // the full limit.
    for (Proc& p : procs_)
      if (!p.process->Running())
        throw Unavailable(p.name + " ended while waiting for " + what + "\n" + Logs());
    if (Clock::now() > deadline)
      throw Unavailable("timed out waiting for " + what + "\n" + Logs());
    std::this_thread::sleep_for(10ms);
  }
}

void SoundServer::StartPulseAudio() {
  for (const char* tool : {"pulseaudio", "pactl", "parec"})
    if (ChildProcess::Find(tool).empty())
      throw Unavailable(std::string(tool) + " is not installed (Debian packages pulseaudio, pulseaudio-utils)");
  const Environment env = ServerEnv();
  Launch("pulseaudio",
         {"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1",
          "--realtime=no", "--high-priority=no", "--log-target=stderr",
          // Without rewinds: a stream's start is not rendered again after its monitor has
          // passed the silence on, so the monitor holds exactly what the sink played.
          std::string("--load=module-null-sink sink_name=") + kSinkName + " rate=" +
              std::to_string(kRate) + " channels=" + std::to_string(kChannels) + " norewinds=1",
          "--load=module-native-protocol-unix auth-anonymous=1"},
         env, Part::PulseAudio);
  // The server places its socket under XDG_RUNTIME_DIR, and ClientEnv names this same path.
  const std::string socket = runtimeDir_ + "/pulse/native";
  WaitReady("PulseAudio's socket", 10s, [&] {
    // The cheap look at the socket spares starting pactl too early. The socket alone proves
    // little; the reply shows that the server answers and has our sink as its default.
    return Exists(socket) &&
           RunTool({"pactl", "info"}, env, 2s, dir_).output.find(std::string("Default Sink: ") + kSinkName) !=
               std::string::npos;
  });
}

void SoundServer::StartPipeWire() {
  for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pw-metadata",
                           "pactl", "parec"})
    if (ChildProcess::Find(tool).empty())
      throw Unavailable(std::string(tool) +
                        " is not installed (Debian packages pipewire, pipewire-bin, pipewire-pulse, "
                        "wireplumber, dbus-daemon, pulseaudio-utils)");
  // The null sink, made by the daemon itself at start.
  WriteFile(dir_ + "/config/pipewire/pipewire.conf.d/50-quillon-nullsink.conf",
            "context.objects = [\n"
            "  { factory = adapter\n"
            "    args = {\n"
            "      factory.name = support.null-audio-sink\n"
            "      node.name = " + std::string(kSinkName) + "\n"
            "      node.description = \"Null sink\"\n"
            "      media.class = Audio/Sink\n"
            "      object.linger = true\n"
            "      audio.position = [ FL FR ]\n"
            "      audio.rate = " + std::to_string(kRate) + "\n"
            "    }\n"
            "  }\n"
            "]\n");
  // The session manager leaves the machine's cards, cameras and Bluetooth alone.
  WriteFile(dir_ + "/config/wireplumber/main.lua.d/60-quillon-no-devices.lua",
            "alsa_monitor.enabled = false\n"
            "v4l2_monitor.enabled = false\n"
            "libcamera_monitor.enabled = false\n");
  // Like the files above, this lies under the folder ServerEnv gives as XDG_CONFIG_HOME and is
  // written before the launches, because the daemons read it when they start.
  WriteFile(dir_ + "/config/wireplumber/bluetooth.lua.d/60-quillon-no-devices.lua",
            "bluez_monitor.enabled = false\n");

  // From here the order matters: the bus must accept connections before the daemons that use it
  // start, and PipeWire comes before its session manager and its PulseAudio server.
  const Environment env = ServerEnv();
  const std::string bus = runtimeDir_ + "/bus";
  Launch("dbus-daemon",
         {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--nosyslog", "--address=unix:path=" + bus},
         env);
  WaitReady("the session bus", 5s, [&] { return Exists(bus); });
  Launch("pipewire", {"pipewire"}, env, Part::PipeWire);
  // Launched without a part, so Stop, Continue and Kill cannot address it, though WaitReady and
  // Logs include it.
  Launch("wireplumber", {"wireplumber"}, env);
  Launch("pipewire-pulse", {"pipewire-pulse"}, env, Part::PipeWirePulse);
  // The null sink existing is not enough: this entry appears once the session manager has seen the
  // sink and chosen it as the default.
  WaitReady("PipeWire's default sink", 10s, [&] {
    return RunTool({"pw-metadata", "0", "default.audio.sink"}, env, 2s, dir_)
               .output.find(std::string("\"name\":\"") + kSinkName + "\"") != std::string::npos;
  });
  const std::string socket = runtimeDir_ + "/pulse/native";
  WaitReady("PipeWire's PulseAudio server", 10s, [&] {
    return Exists(socket) &&
           RunTool({"pactl", "info"}, env, 2s, dir_).output.find(std::string("Default Sink: ") + kSinkName) !=
               std::string::npos;
  });
}

std::string SoundServer::AlsaConfig(const std::string& defaultPcm) const {
  std::string text = "pcm.pulse { type pulse }\nctl.pulse { type pulse }\n";
  if (kind_ == Kind::PipeWire) {
    // A missing plugin matters only if it is to be the default PCM; tests that use "pulse" still
    // run without it.
    std::string why;
    const std::string plugin = PipeWireAlsaPlugin(&why);
    if (!plugin.empty())
      text += "pcm_type.pipewire { lib " + Quoted(plugin) + " }\npcm.pipewire { type pipewire }\n";
    else if (defaultPcm == "pipewire")
      throw Unavailable(why);
  }
  if (defaultPcm != "pulse" && defaultPcm != "pipewire")
    throw std::invalid_argument("no PCM " + defaultPcm + " on a test sound server");
  text += "pcm.!default { type " + defaultPcm + " }\n";
  // One file for each default PCM, so environments for "pulse" and "pipewire" can exist side by
  // side. Asking again rewrites the same file.
  const std::string path = dir_ + "/asound-" + defaultPcm + ".conf";
  WriteFile(path, text);
  return path;
}

// Holds only the variables to lay over an existing environment, unlike ServerEnv, which is
// complete. Each call also writes the ALSA configuration it names.
Environment SoundServer::ClientEnv(const std::string& defaultPcm) const {
  return {
      {"XDG_RUNTIME_DIR", runtimeDir_},
      {"PULSE_SERVER", "unix:" + runtimeDir_ + "/pulse/native"},
      {"PULSE_RUNTIME_PATH", runtimeDir_ + "/pulse"},
      {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"},
      {"PIPEWIRE_RUNTIME_DIR", runtimeDir_},
      {"PIPEWIRE_REMOTE", "pipewire-0"},
      {"ALSA_CONFIG_PATH", AlsaConfig(defaultPcm)},
  };
}

// Throws Unavailable when this kind of server lacks the part, for instance PipeWire on a
// PulseAudio server.
SoundServer::Proc& SoundServer::Find(Part part) {
  for (Proc& p : procs_)
    if (p.isPart && p.part == part) return p;
  throw Unavailable(std::string("this sound server has no ") + PartName(part));
}

const SoundServer::Proc& SoundServer::Find(Part part) const {
  // The cast only shares the lookup, which changes nothing.
  return const_cast<SoundServer*>(this)->Find(part);
}

// A stopped server keeps its sockets, so clients meet one that does not answer rather than one
// that is gone. The flag lets ContinueAll find it again.
void SoundServer::Stop(Part part) {
  Proc& p = Find(part);
  p.process->Signal(SIGSTOP);
  p.stopped = true;
}

void SoundServer::Continue(Part part) {
  Proc& p = Find(part);
  p.process->Signal(SIGCONT);
  p.stopped = false;
}

// The entry stays in the list, so the part's log can still be read; the destructor's own Kill then
// does nothing for it.
void SoundServer::Kill(Part part) {
  Proc& p = Find(part);
  p.process->Kill();
  p.stopped = false;
}

void SoundServer::ContinueAll() {
  for (Proc& p : procs_) {
    if (!p.stopped) continue;
    p.process->Signal(SIGCONT);
    p.stopped = false;
  }
}

pid_t SoundServer::Pid(Part part) const { return Find(part).process->Pid(); }

std::string SoundServer::SinkState(std::chrono::milliseconds limit) const {
  // The server's own environment leads pactl to this server through XDG_RUNTIME_DIR. If the server
  // is stopped, the call gives up after `limit`.
  const ToolResult r = RunTool({"pactl", "list", "short", "sinks"}, ServerEnv(), limit, dir_);
  if (r.exitCode != 0) return "";
  std::stringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::stringstream cols(line);
    std::string f;
    while (std::getline(cols, f, '\t')) fields.push_back(f);
    // Columns are separated by tabs, with the name second and the state last: a line ending in
    // "IDLE" whose second field is our sink gives "IDLE". The size check guards the index against
    // short lines.
    if (fields.size() >= 2 && fields[1] == kSinkName) return fields.back();
  }
  return "";
}

std::string SoundServer::Logs() const {
  std::string text;
  for (const Proc& p : procs_) {
    // Only the last 15 lines or so of each log are taken, to keep failure messages readable; empty
    // logs are left out.
    const std::string log = Tail(ReadFile(dir_ + "/" + p.name + ".log"), 15);
    if (!log.empty()) text += "--- " + p.name + " ---\n" + log + (log.back() == '\n' ? "" : "\n");
  }
  return text;
}

SoundServer::Recording::Recording(const SoundServer& server) {
  static std::atomic<unsigned> serial{0};
  const std::string monitor = std::string(kSinkName) + ".monitor";
  // A recorder that cannot connect is started again a couple of times: on a loaded machine a
  // server has been seen to refuse a connection now and then. The last failure says why, with
  // the server's own logs.
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    // Each attempt writes a new file, so bytes from a failed one cannot pass for a sign that the
    // next is recording.
    path_ = server.dir_ + "/recording-" + std::to_string(serial++) + ".raw";
    try {
      recorder_ = std::make_unique<ChildProcess>(
          std::vector<std::string>{"parec", "--raw", "--format=s16le", "--rate=" + std::to_string(kRate),
                                   "--channels=" + std::to_string(kChannels), "--device=" + monitor,
                                   "--latency-msec=20", path_},
          server.ServerEnv(), path_ + ".log");
    } catch (const std::runtime_error& e) {
      throw Unavailable(e.what());
    }
    // The monitor delivers silence while nothing plays: data in the file means it records.
    const Clock::time_point deadline = Clock::now() + 5s;
    for (;;) {
      struct stat st {};
      // Returns with the recorder still running; Stop ends it. The recording therefore begins with
      // some silence from before the test played anything.
      if (::stat(path_.c_str(), &st) == 0 && st.st_size > 0) return;
      if (!recorder_->Running() || Clock::now() > deadline) break;
      std::this_thread::sleep_for(5ms);
    }
    // Ended before its log is read below, so the log is complete.
    recorder_->Kill();
    recorder_.reset();
    if (attempt == kAttempts)
      throw Unavailable("parec records nothing from " + monitor + " (" + std::to_string(kAttempts) +
                        " attempts): " + ReadFile(path_ + ".log") + server.Logs());
    std::this_thread::sleep_for(300ms);
  }
}

// A recorder that Stop has not ended is killed by its ChildProcess destructor.
SoundServer::Recording::~Recording() = default;

std::vector<uint8_t> SoundServer::Recording::Stop() {
  if (recorder_) {
    // SIGINT lets parec finish in its own way and write out what it holds; it is killed only if it
    // has not ended within 2 s. A second call skips this and reads the same file again.
    recorder_->Signal(SIGINT);
    if (!recorder_->Wait(2s)) recorder_->Kill();
    recorder_.reset();
  }
  const std::string bytes = ReadFile(path_);
  return {bytes.begin(), bytes.end()};
}

// ---------------------------------------------------------------------------------------------
// ClientEnvironment

ClientEnvironment::ClientEnvironment(const SoundServer& server, const std::string& defaultPcm) {
  if (server.GetKind() == SoundServer::Kind::PipeWire) {
    // ALSA unloads its plugins whenever its configuration is read again; PipeWire's library
    // keeps allocations in its globals, which a leak checker takes for leaks once they are
    // unmapped. Loaded once more here and never unloaded, they stay in place.
    static const bool kept = [] {
      const std::string plugin = SoundServer::PipeWireAlsaPlugin();
      return !plugin.empty() && ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_NODELETE) != nullptr;
    }();
    (void)kept;
  }
  for (const auto& [name, value] : server.ClientEnv(defaultPcm)) {
    const char* old = std::getenv(name.c_str());
    // Saved before it is overwritten. An unset variable is kept apart from an empty one, so that
    // the destructor can unset it again.
    previous_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Drops ALSA's cached configuration, so that the next open reads the file ALSA_CONFIG_PATH now
  // names.
  snd_config_update_free_global();
}

// Puts back what the constructor found, so nested objects must be destroyed in reverse order of
// creation.
ClientEnvironment::~ClientEnvironment() {
  for (const auto& [name, value] : previous_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  snd_config_update_free_global();
}

}  // namespace quillon::testsupport
