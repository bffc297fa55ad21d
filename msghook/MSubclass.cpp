// SPDX-License-Identifier: MIT
#include "msghook/MSubclass.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include <quillon/platform/Error.hpp>

namespace quillon {

using namespace platform;

namespace {

// The message last handed to a client. Atomic only because windows of different threads may
// be hooked at once; its meaning stays the single module-wide value.
std::atomic<UINT> current_message{0};

std::string old_proc_name(HWND h) { return std::to_string(h); }
std::string registrations_name(HWND h) {
  // Built by insertion: g++ 12 at -O3 takes "C" + std::to_string(h) for an overlapping copy.
  std::string name = std::to_string(h);
  name.insert(name.begin(), 'C');
  return name;
}
std::string clients_name(HWND h, UINT m) { return std::to_string(h) + "#" + std::to_string(m) + "C"; }
std::string client_name(HWND h, UINT m, LONG_PTR n) {
  return std::to_string(h) + "#" + std::to_string(m) + "#" + std::to_string(n);
}

// The same names built on the stack, for the procedure that runs on every message: no
// allocation, and several read under one lock with GetProps.
class PropName {
 public:
  // h
  explicit PropName(HWND h) { Number(h); }
  // h#m"C"
  PropName(HWND h, UINT m) {
    Number(h);
    Char('#');
    Number(m);
    Char('C');
  }
  // h#m#n
  PropName(HWND h, UINT m, LONG_PTR n) {
    Number(h);
    Char('#');
    Number(m);
    Char('#');
    Number(n);
  }
  operator std::string_view() const { return {buf_.data(), len_}; }

 private:
  template <typename T>
  void Number(T v) {
    len_ = static_cast<size_t>(std::to_chars(buf_.data() + len_, buf_.data() + buf_.size(), v).ptr - buf_.data());
  }
  void Char(char c) { buf_[len_++] = c; }

  std::array<char, 72> buf_{};  // three 20-digit numbers and three marks fit
  size_t len_ = 0;
};

// One property by a stack-built name.
LONG_PTR get(HWND h, const PropName& name) {
  const std::string_view view = name;
  LONG_PTR value = 0;
  GetProps(h, {&view, 1}, &value);
  return value;
}

// Clients of one message kept on the stack; more than this many go to the heap.
constexpr size_t kInlineClients = 8;

// Writes a property; 0 is never kept (storing it removes the property). Answers whether the
// write succeeded.
bool store(HWND h, const std::string& name, LONG_PTR value) {
  const bool ok = SetProp(h, name, value);
  if (value == 0) RemoveProp(h, name);
  return ok;
}

LONG_PTR address(const ISubclass& client) {
  return reinterpret_cast<LONG_PTR>(&client);
}

LONG_PTR hook_address() { return reinterpret_cast<LONG_PTR>(&MSubclass::HookWindowProc); }

bool belongs_to_this_process(HWND h) {
  uint32_t pid = 0;
  GetWindowThreadProcessId(h, &pid);
  return pid == GetCurrentProcessId();
}

// The hook's last look-up on this thread: the previous procedure, the count of clients and
// the first client of one window and message. While no property has changed anywhere since,
// they still stand, and the procedure that runs on every message skips the look-up.
struct Lookup {
  HWND h = 0;
  UINT m = 0;
  uint64_t version = 0;
  std::array<LONG_PTR, 3> values{};
};
thread_local Lookup last_lookup;

std::array<LONG_PTR, 3> look_up(HWND h, UINT m) {
  // Read before the properties: a change made meanwhile leaves a version that no longer
  // matches, so the values are never kept past a change.
  const uint64_t version = PropsVersion();
  Lookup& last = last_lookup;
  if (last.version == version && last.h == h && last.m == m) return last.values;
  const PropName old_name(h), count_name(h, m), first_name(h, m, 1);
  const std::array<std::string_view, 3> names{old_name, count_name, first_name};
  std::array<LONG_PTR, 3> values{};
  GetProps(h, names, values.data());
  last = {h, m, version, values};
  return values;
}

// Whether client is attached to m on h right now (compares addresses; never touches it).
// The count and the first client, the usual only one, are read under one lock.
bool attached(HWND h, UINT m, LONG_PTR client) {
  const Lookup& last = last_lookup;
  if (last.h == h && last.m == m && last.values[1] == 1 && last.version == PropsVersion())
    return last.values[2] == client;
  const PropName count_name(h, m), first_name(h, m, 1);
  const std::array<std::string_view, 2> names{count_name, first_name};
  std::array<LONG_PTR, 2> values{};
  GetProps(h, names, values.data());
  const LONG_PTR k = values[0];
  if (k >= 1 && values[1] == client) return true;
  for (LONG_PTR n = 2; n <= k; ++n)
    if (get(h, PropName(h, m, n)) == client) return true;
  return false;
}

[[noreturn]] void raise(int32_t number) {
  const std::string source = "Quillon.WindowProc";
  switch (number) {
    case 13081: throw Error(errc::InterfaceBase + number, "Can't subclass window", source);
    case 13082:
      throw Error(errc::InterfaceBase + number, "Message already handled by another class", source);
    case 13083: throw Error(errc::InterfaceBase + number, "Invalid window", source);
    case 13084: throw Error(errc::InterfaceBase + number, "Can't modify external window", source);
    default: throw Error(number, Error::StandardText(number), source);
  }
}

}  // namespace

void MSubclass::AttachMessage(ISubclass& iwp, HWND h, UINT m) {
  if (!IsWindow(h)) raise(13083);
  if (!belongs_to_this_process(h)) raise(13084);

  const LONG_PTR me = address(iwp);
  const std::string count = clients_name(h, m);
  const LONG_PTR k = GetProp(h, count);
  if (attached(h, m, me)) raise(13082);

  if (!store(h, count, k + 1)) raise(errc::InvalidCall);
  const std::string slot = client_name(h, m, k + 1);
  if (!store(h, slot, me)) {
    store(h, count, k);
    raise(errc::InvalidCall);
  }

  const std::string registrations = registrations_name(h);
  const LONG_PTR regs = GetProp(h, registrations);
  if (regs == 0) {
    const LONG_PTR old = SetWindowLongPtr(h, GWLP_WNDPROC, hook_address());
    if (old == 0) {
      RemoveProp(h, slot);
      store(h, count, k);
      raise(13081);
    }
    if (!store(h, old_proc_name(h), old)) {
      SetWindowLongPtr(h, GWLP_WNDPROC, old);
      RemoveProp(h, slot);
      store(h, count, k);
      raise(errc::InvalidCall);
    }
  }
  if (!store(h, registrations, regs + 1)) {
    RemoveProp(h, slot);
    store(h, count, k);
    if (regs == 0) {
      if (const LONG_PTR old = GetProp(h, old_proc_name(h))) SetWindowLongPtr(h, GWLP_WNDPROC, old);
      RemoveProp(h, old_proc_name(h));
    }
    raise(errc::InvalidCall);
  }
  iwp.registrations_.emplace(h, m);
}

void MSubclass::DetachMessage(ISubclass& iwp, HWND h, UINT m) noexcept { Detach(iwp, h, m, true); }

void MSubclass::Forget(ISubclass& iwp, HWND h, UINT m) noexcept { Detach(iwp, h, m, false); }

void MSubclass::Detach(ISubclass& iwp, HWND h, UINT m, bool check_owner) noexcept {
  if (IsWindow(h) && check_owner && !belongs_to_this_process(h)) return;
  // From here on the client is not attached to m on h any more, whichever way this ends (a
  // destroyed window took its properties with it).
  iwp.registrations_.erase({h, m});
  if (!IsWindow(h)) return;

  const std::string count = clients_name(h, m);
  const LONG_PTR k = GetProp(h, count);
  if (k <= 0) return;
  const LONG_PTR me = address(iwp);
  LONG_PTR n = 1;
  while (n <= k && GetProp(h, client_name(h, m, n)) != me) ++n;
  if (n > k) return;

  for (; n < k; ++n) store(h, client_name(h, m, n), GetProp(h, client_name(h, m, n + 1)));
  RemoveProp(h, client_name(h, m, k));
  store(h, count, k - 1);

  const std::string registrations = registrations_name(h);
  const LONG_PTR regs = GetProp(h, registrations);
  if (regs == 1) {
    if (const LONG_PTR old = GetProp(h, old_proc_name(h))) SetWindowLongPtr(h, GWLP_WNDPROC, old);
    RemoveProp(h, old_proc_name(h));
  }
  // A window already unhooked by WM_DESTROY has no count left: never store a negative one.
  if (regs > 0) store(h, registrations, regs - 1);
}

UINT MSubclass::CurrentMessage() noexcept { return current_message.load(std::memory_order_relaxed); }

LRESULT MSubclass::CallOldWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  const LONG_PTR old = GetProp(h, old_proc_name(h));
  return old ? CallWindowProc(reinterpret_cast<WNDPROC>(old), h, m, w, l) : 0;
}

LRESULT MSubclass::HookWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // The previous procedure, the count of m's clients and the first client in one lookup.
  const std::array<LONG_PTR, 3> values = look_up(h, m);
  const LONG_PTR old_value = values[0];
  if (old_value == 0) return 0;
  const auto old = reinterpret_cast<WNDPROC>(old_value);
  const LONG_PTR k = values[1];

  if (k > 0) {
    LRESULT result = 0;
    bool old_called = false;
    LONG_PTR last = 0;  // the client served last, by address
    EMsgResponse first_response = emrConsume;
    bool first_asked = false;
    // The clients as they stand when the message arrives. A client served earlier may detach
    // others (or itself): each is checked just before its call, so a detached client is never
    // called, and the shift of the remaining ones never serves a client twice.
    std::array<LONG_PTR, kInlineClients> inline_clients{};
    std::vector<LONG_PTR> more;
    LONG_PTR* clients = inline_clients.data();
    if (static_cast<size_t>(k) > kInlineClients) {
      more.resize(static_cast<size_t>(k));
      clients = more.data();
    }
    clients[0] = values[2];
    for (LONG_PTR n = 2; n <= k; ++n) clients[n - 1] = get(h, PropName(h, m, n));
    for (LONG_PTR n = k; n >= 1; --n) {
      const LONG_PTR c = clients[n - 1];
      if (c == 0 || (n < k && !attached(h, m, c))) continue;
      ISubclass* client = reinterpret_cast<ISubclass*>(c);
      current_message.store(m, std::memory_order_relaxed);
      if (n == 1) {
        first_response = client->MsgResponse();
        first_asked = true;
        if (first_response == emrPreprocess && !old_called) {
          CallWindowProc(old, h, m, w, l);
          old_called = true;
          // The previous procedure may have detached (or destroyed) this client.
          if (!attached(h, m, c)) continue;
        }
      }
      result = client->WindowProc(h, m, w, l);
      last = c;
    }
    if (last == 0) return result;
    // The last client is asked again now, if it is still attached; one that detached meanwhile
    // is never called again, and its earlier answer stands (a client served last without
    // having been asked lets nothing more run).
    EMsgResponse response = emrConsume;
    if (attached(h, m, last))
      response = reinterpret_cast<ISubclass*>(last)->MsgResponse();
    else if (first_asked)
      response = first_response;
    if (response == emrPostProcess && !old_called) result = CallWindowProc(old, h, m, w, l);
    return result;
  }

  if (m == WM_DESTROY) {
    const std::string registrations = registrations_name(h);
    if (GetProp(h, registrations) > 0) {
      if (const LONG_PTR stored = GetProp(h, old_proc_name(h)))
        SetWindowLongPtr(h, GWLP_WNDPROC, stored);
      RemoveProp(h, old_proc_name(h));
      RemoveProp(h, registrations);
    }
  }
  return CallWindowProc(old, h, m, w, l);
}

}  // namespace quillon
