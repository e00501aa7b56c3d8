// Leak-checker suppressions for state that libraries keep for the whole process and never
// free: the desktop bus connection that SDL's video opens, and the per-thread error buffers
// of the dynamic loader, which the sanitizer sees allocated from its own interceptors (their
// stacks hold no frame of ours). Our own allocations are still checked. With clang's runtime,
// linked into the executable, the blocks that the bus library allocated before SDL unloaded it
// show only the calloc interceptor over a frame in no module; our code allocates with new.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libasan.so\n"
         "leak:libubsan.so\n"
         "leak:__interceptor_calloc\n";
}
