// The stand-in NVML's controls (fake_nvml.cpp), from the same library that
// qkmine loads by path, so a test sees the limits qkmine set.
#pragma once

#include <dlfcn.h>

namespace quorl::test {

struct FakeNvml {
  void* library = ::dlopen(FAKE_NVML, RTLD_NOW | RTLD_LOCAL);
  ~FakeNvml() {
    deny(false);
    ::dlclose(library);
  }
  void deny(bool denied) const {
    reinterpret_cast<void (*)(bool)>(::dlsym(library, "fake_nvml_deny_power_limit"))(denied);
  }
  unsigned limit_mw() const { return reinterpret_cast<unsigned (*)()>(::dlsym(library, "fake_nvml_power_limit_mw"))(); }
};

}  // namespace quorl::test
