// SPDX-License-Identifier: MIT
#pragma once
// Private sound servers for tests, so that playback runs through a real server without
// touching the one a user's programs reach:
//
//   - PulseAudio: one daemon with a null sink;
//   - PipeWire: a session bus, the PipeWire daemon with a null sink, its session manager
//     (WirePlumber, with every hardware monitor off) and its PulseAudio-compatible server.
//
// Each server runs in a scratch folder of its own (runtime, configuration, state and home
// folders), its sink is "nullsink" at 48 kHz stereo, and a client reaches it only through the
// environment that ClientEnvironment sets: the server's runtime folder and an ALSA
// configuration of the test's own (ALSA_CONFIG_PATH) whose default PCM goes to the server.
//
//   auto server = SoundServer::Start(SoundServer::Kind::PipeWire);  // throws Unavailable
//   ClientEnvironment env(*server, "pipewire");  // ALSA's "default" is that server's PCM now
//   ... play ...
//   server->Stop(SoundServer::Part::PipeWire);   // SIGSTOP: a server that stops answering
//
// Every process the harness starts is a child in a process group of its own that is asked to
// die with the thread that started it (start servers from the test's main thread). The
// destructors kill the groups, and an atexit handler kills any group still alive, so nothing
// outlives a failed or interrupted test.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillon::testsupport {

using Environment = std::vector<std::pair<std::string, std::string>>;

// This process's environment, as name and value pairs.
Environment CurrentEnvironment();

// A program started for a test, in a process group of its own.
class ChildProcess {
 public:
  // Starts `argv` (argv[0] looked up in PATH unless it holds a slash) with exactly the
  // environment `env`, its standard output and error appended to `logPath` and its input from
  // /dev/null. Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const Environment& env,
               const std::string& logPath);
  // Kills the process group and reaps the process.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends `signal` to the process itself (SIGSTOP, SIGCONT).
  void Signal(int signal) const;
  // SIGKILL to the whole group, then reaps the process.
  void Kill();
  // Waits up to `limit` for the process to end: its wait status, or nullopt while it runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  bool Running() { return !Wait(std::chrono::milliseconds(0)); }

  // The full path of `program` in PATH, or an empty string.
  static std::string Find(const std::string& program);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end, within `limit`: its exit code (-1 when it was killed, timed out
// or could not start) and its output.
struct ToolResult {
  int exitCode = -1;
  std::string output;
};
ToolResult RunTool(const std::vector<std::string>& argv, const Environment& env,
                   std::chrono::milliseconds limit, const std::string& scratchDir);

class SoundServer {
 public:
  enum class Kind { PulseAudio, PipeWire };
  // The processes a test may stop, continue or kill.
  enum class Part {
    PulseAudio,     // the PulseAudio daemon
    PipeWire,       // the PipeWire daemon
    PipeWirePulse,  // PipeWire's PulseAudio-compatible server
  };
  // A component is missing or did not start; the text says which and why.
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  static constexpr const char* kSinkName = "nullsink";
  static constexpr unsigned kRate = 48000;
  static constexpr unsigned kChannels = 2;

  // Starts a server and waits until it serves clients (its sink is the default sink).
  // Throws Unavailable.
  static std::unique_ptr<SoundServer> Start(Kind kind);
  // Kills every process it started and removes its folder.
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  Kind GetKind() const { return kind_; }
  // The scratch folder (the runtime folder and the logs live in it).
  const std::string& Dir() const { return dir_; }
  const std::string& RuntimeDir() const { return runtimeDir_; }

  // PipeWire's ALSA plugin from the build tree, or an empty string (then `why` says why).
  static std::string PipeWireAlsaPlugin(std::string* why = nullptr);

  // Writes an ALSA configuration whose PCMs reach this server ("pulse", and "pipewire" for a
  // PipeWire session) and whose default PCM is `defaultPcm`; answers its path.
  std::string AlsaConfig(const std::string& defaultPcm) const;
  // What a client process needs in its environment to reach this server, with the default
  // PCM `defaultPcm`: the runtime folder, the server addresses, the ALSA configuration.
  Environment ClientEnv(const std::string& defaultPcm) const;

  // SIGSTOP, SIGCONT and SIGKILL of a part (Unavailable when this server has no such part).
  void Stop(Part part);
  void Continue(Part part);
  void Kill(Part part);
  // Continues every stopped part (before tear-down, so that clients can let go).
  void ContinueAll();
  pid_t Pid(Part part) const;

  // The sink's state as the server's PulseAudio protocol reports it ("RUNNING", "IDLE",
  // "SUSPENDED"), or an empty string when it does not answer within `limit`.
  std::string SinkState(std::chrono::milliseconds limit = std::chrono::seconds(2)) const;

  // A recording of the sink's monitor, as raw 16-bit stereo at 48 kHz, through the server's
  // PulseAudio protocol. Audio flows into it before the constructor returns.
  class Recording {
   public:
    explicit Recording(const SoundServer& server);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    // Ends the recording and answers every byte recorded.
    std::vector<uint8_t> Stop();

   private:
    std::string path_;
    std::unique_ptr<ChildProcess> recorder_;
  };

  // The last lines of every log the server's processes wrote, for failure messages.
  std::string Logs() const;

 private:
  struct Proc {
    Part part;
    bool isPart;  // a process tests may signal, as `part`
    std::string name;
    std::unique_ptr<ChildProcess> process;
    bool stopped = false;
  };

  explicit SoundServer(Kind kind);
  void StartPulseAudio();
  void StartPipeWire();
  // Starts a process of the server, its log in the scratch folder.
  ChildProcess& Launch(const std::string& name, const std::vector<std::string>& argv,
                       const Environment& env, std::optional<Part> part = std::nullopt);
  // The environment the server's own processes run in.
  Environment ServerEnv() const;
  // Waits until `ready` answers true, within `limit`; throws Unavailable with `what` and the
  // logs otherwise, or as soon as a process of the server has ended.
  void WaitReady(const std::string& what, std::chrono::milliseconds limit,
                 const std::function<bool()>& ready);
  Proc& Find(Part part);
  const Proc& Find(Part part) const;

  Kind kind_;
  std::string dir_;
  std::string runtimeDir_;
  std::vector<Proc> procs_;
};

// Points this process at a server for as long as it lives: sets the variables of
// SoundServer::ClientEnv and makes ALSA read its configuration again. Restores what was set
// before. Create it on the test's thread before any thread that plays is started.
class ClientEnvironment {
 public:
  ClientEnvironment(const SoundServer& server, const std::string& defaultPcm);
  ~ClientEnvironment();
  ClientEnvironment(const ClientEnvironment&) = delete;
  ClientEnvironment& operator=(const ClientEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> previous_;
};

}  // namespace quillon::testsupport
