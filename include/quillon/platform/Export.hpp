// SPDX-License-Identifier: MIT
#pragma once
// QUILLON_API marks what a host program may call: Quillon's shared libraries are built with
// hidden symbols, so only the classes and functions marked here are exported (and the
// libraries' internals can change without changing their ABI).

#ifndef QUILLON_API
#define QUILLON_API __attribute__((visibility("default")))
#endif
