// SPDX-License-Identifier: MIT
#pragma once
// Windows, window procedures, window properties and per-thread message queues: the host
// window services that the controls are driven by. The window registry is the library's one
// global; it is thread-safe. Procedures always run on the thread that calls them (SendMessage,
// DestroyWindow, CallWindowProc) or on the window's owner thread (posted messages).

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <quillon/platform/Export.hpp>

namespace quillon::platform {

using HWND = std::uintptr_t;     // 0 is never a window
using UINT = uint32_t;  // message numbers and other unsigned 32-bit arguments
using WPARAM = std::uintptr_t;  // first message argument (pointer-sized, unsigned)
using LPARAM = std::intptr_t;  // second message argument (pointer-sized, signed)
using LRESULT = std::intptr_t;  // a window procedure's answer
using LONG_PTR = std::intptr_t;  // a window value set or read by SetWindowLongPtr (a procedure's address)
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);  // a window procedure

inline constexpr int GWLP_WNDPROC = -4;  // SetWindowLongPtr index of the window's procedure
inline constexpr UINT WM_DESTROY = 0x0002;  // sent by DestroyWindow before the window goes
inline constexpr UINT WM_USER = 0x0400;  // first message number free for a window's own use

// Last-error codes set by the calls below when they fail.
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;            // window of another process
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;        // a store failed
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr uint32_t ERROR_INVALID_INDEX = 1413;
inline constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;     // the owner thread has ended

// The procedure of a window that does nothing: answers 0.
QUILLON_API LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM);

// Creates a window owned by the calling thread and this process. Never returns 0; handles are
// never reused. A null proc stands for DefWindowProc. Any thread.
QUILLON_API HWND CreateWindow(WNDPROC proc = DefWindowProc);
// Sends WM_DESTROY to the window's current procedure, then removes the window and its
// properties. Messages still queued for it are dropped. False if h is not a window or is
// already being destroyed (a procedure that destroys its window inside WM_DESTROY).
QUILLON_API bool DestroyWindow(HWND h);
QUILLON_API bool IsWindow(HWND h);

// GWLP_WNDPROC only: replaces the procedure and answers the previous one as a LONG_PTR;
// 0 (and nothing changed) when h is not a window, the index is unknown, value is 0 or the
// window belongs to another process.
LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND h, int index);
// Calls proc(h, m, w, l); 0 when proc is null.
LRESULT CallWindowProc(WNDPROC proc, HWND h, UINT m, WPARAM w, LPARAM l);
// Calls the window's current procedure now, on the calling thread; 0 if h is not a window.
QUILLON_API LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l);

// Window properties: named pointer-sized values. SetProp answers false when h is not a
// window; GetProp answers 0 for a missing property; RemoveProp answers the removed value.
bool SetProp(HWND h, const std::string& name, LONG_PTR value);
LONG_PTR GetProp(HWND h, const std::string& name);
LONG_PTR RemoveProp(HWND h, const std::string& name);
// GetProp for several names at once, under one lock (a consistent snapshot): values[i]
// receives the value of names[i], 0 when it is missing. False (and every value 0) when h is
// not a window. values must have room for names.size() values.
bool GetProps(HWND h, std::span<const std::string_view> names, LONG_PTR* values);
// Every property of h, sorted by name; empty if h is not a window.
std::vector<std::pair<std::string, LONG_PTR>> EnumProps(HWND h);
// Changes whenever a property of any window is set or removed, or a window is destroyed: a
// caller may keep values it looked up for as long as this stays the same.
uint64_t PropsVersion();

// The owner thread's id (0 if h is not a window); the owner process id through pid.
uint64_t GetWindowThreadProcessId(HWND h, uint32_t* pid);
uint32_t GetCurrentProcessId();
uint64_t GetCurrentThreadId();

// Appends the message to the queue of h's owner thread. Callable from any thread; messages
// posted from one thread arrive in the order posted. False when h is not a window or its
// owner thread has ended (windows outlive their thread; they are only destroyed explicitly).
QUILLON_API bool PostMessage(HWND h, UINT m, WPARAM w, LPARAM l);
// Dispatches the messages queued for the calling thread, oldest first, including any posted
// while it runs. Answers how many were dispatched (messages of windows destroyed meanwhile are
// dropped, not counted). Reentrant: a procedure may pump too. No lock is held while a
// procedure runs.
QUILLON_API size_t PumpMessages();
// Blocks until a message is queued for the calling thread or the timeout passes; true when a
// message is waiting. Does not dispatch.
QUILLON_API bool WaitMessage(std::chrono::milliseconds timeout);
// The blocking loop of a command-line host: waits for and dispatches messages of the calling
// thread until done() answers true (checked after every dispatch).
QUILLON_API void RunMessageLoop(const std::function<bool()>& done);

// Installs the calling thread's wake-up hook: called, on the posting thread, each time a
// message is queued for this thread, so that a GUI event loop can schedule a PumpMessages.
// An empty function removes it. The hook must not block; a call already under way on another
// thread may still finish after the hook was replaced.
QUILLON_API void SetWakeHook(std::function<void()> hook);

// "Let pending messages run": by default PumpMessages() on the calling thread; a container
// replaces it (for example to also process its own toolkit's events). Per thread.
QUILLON_API void SetYieldHook(std::function<void()> hook);
QUILLON_API void YieldToMessages();

// The calling thread's last-error code, set by the platform calls that fail.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace quillon::platform
