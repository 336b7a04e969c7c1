/*
 * Puts the calling process under limits it cannot lift again, so that document parsers run with
 * little more than read access. confine_reader sets the no-new-privileges flag, then applies
 * Landlock rules where the kernel offers them, then loads a seccomp filter. Landlock is optional:
 * its outcome goes only into a flag that landlock_in_force reports, while a failure of the first
 * or last step is returned as an error. Both mechanisms bind the calling thread and the threads it
 * starts later, so the call belongs before other threads exist.
 */
#include "extract/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace quelvora::extract {
namespace {

// Written only by restrict_file_access; stays false when the kernel lacks Landlock or a step there
// fails.
bool landlock_active = false;

// Folders the parsers read after start-up: poppler's encodings and CMaps, fonts it may look at,
// and the libraries (character-set converters are loaded on first use).
constexpr const char* kReadableFolders[] = {"/usr/share/poppler", "/usr/share/fonts", "/etc/fonts",
                                            "/usr/lib", "/usr/share/locale"};

// Landlock denies each right listed here unless a rule grants it, and rights left out of the list
// stay unrestricted. Only reading files and folders is granted later, so writing, creating,
// removing and executing are denied even beneath the readable folders.
std::uint64_t handled_fs_access(int abi) {
  std::uint64_t access =
      LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
      LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
      LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
      LANDLOCK_ACCESS_FS_MAKE_SYM;
#ifdef LANDLOCK_ACCESS_FS_REFER
  // A kernel rejects a ruleset naming a right it does not know, so newer rights are added only
  // from the ABI that brought them. With ABI 2, REFER is included and TRUNCATE is not.
  if (abi >= 2) access |= LANDLOCK_ACCESS_FS_REFER;
#endif
#ifdef LANDLOCK_ACCESS_FS_TRUNCATE
  if (abi >= 3) access |= LANDLOCK_ACCESS_FS_TRUNCATE;
#endif
  return access;
}

// A kernel without Landlock (or with it turned off) leaves file access to the filter below.
void restrict_file_access() {
  // With a null attribute and the VERSION flag this call creates nothing and returns the highest
  // supported ABI, or -1.
  const long abi =
      ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = handled_fs_access(static_cast<int>(abi));
  platform::UniqueFd ruleset(
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (ruleset.get() < 0) return;
  for (const char* folder : kReadableFolders) {
    platform::UniqueFd dir(::open(folder, O_PATH | O_CLOEXEC));
    // A folder that is not installed gets no rule, which only leaves it unreadable.
    if (dir.get() < 0) continue;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    rule.parent_fd = dir.get();
    (void)::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  }
  // From here on new opens are checked against the rules; descriptors opened earlier keep working.
  landlock_active = ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) == 0;
}

// The context is a plain void pointer, which the default deleter cannot free.
struct FilterCloser {
  void operator()(void* ctx) const { seccomp_release(ctx); }
};

// A call this architecture does not have is skipped.
bool refuse(scmp_filter_ctx ctx, const char* name, int err, unsigned count = 0,
            scmp_arg_cmp arg = {}) {
  const int nr = seccomp_syscall_resolve_name(name);
  // A name libseccomp does not know counts as success, so one list serves different architectures
  // and library versions.
  if (nr == __NR_SCMP_ERROR) return true;
  // Without a count the call is refused whatever its arguments; with one, only when the single
  // comparison `arg` holds.
  if (count == 0) return seccomp_rule_add(ctx, SCMP_ACT_ERRNO(err), nr, 0) == 0;
  return seccomp_rule_add(ctx, SCMP_ACT_ERRNO(err), nr, 1, arg) == 0;
}

// The default action is to allow, so this is a list of refusals: a call not named below still
// works.
Status load_filter() {
  std::unique_ptr<void, FilterCloser> ctx(seccomp_init(SCMP_ACT_ALLOW));
  if (!ctx) return make_error("cannot set up the system-call filter");
  bool ok = true;
  for (const char* name : {"execve",
                           "execveat",
                           "fork",
                           "vfork",
                           "socket",
                           "socketpair",
                           "connect",
                           "bind",
                           "listen",
                           "accept",
                           "accept4",
                           "ptrace",
                           "process_vm_readv",
                           "process_vm_writev",
                           "io_uring_setup",
                           "io_uring_enter",
                           "io_uring_register",
                           "mount",
                           "umount2",
                           "pivot_root",
                           "chroot",
                           "setrlimit",
                           "bpf",
                           "perf_event_open",
                           "userfaultfd",
                           "keyctl",
                           "add_key",
                           "request_key",
                           "kexec_load",
                           "init_module",
                           "finit_module",
                           "delete_module",
                           "open_by_handle_at"}) {
    // The call to refuse stands before `&& ok`, so later rules are still added after one fails,
    // and the failure is remembered.
    ok = refuse(ctx.get(), name, EPERM) && ok;
  }
  for (const char* name :
       {"creat",     "rename",    "renameat",    "renameat2",    "unlink",      "unlinkat",
        "mkdir",     "mkdirat",   "rmdir",       "link",         "linkat",      "symlink",
        "symlinkat", "mknod",     "mknodat",     "chmod",        "fchmod",      "fchmodat",
        "chown",     "fchown",    "lchown",      "fchownat",     "truncate",    "ftruncate",
        "fallocate", "utime",     "utimes",      "utimensat",    "futimesat",   "setxattr",
        "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr"}) {
    ok = refuse(ctx.get(), name, EACCES) && ok;
  }
  // Neither can be judged by its flags (they sit behind a pointer); glibc falls back to the old
  // calls, which can.
  ok = refuse(ctx.get(), "openat2", ENOSYS) && ok;
  ok = refuse(ctx.get(), "clone3", ENOSYS) && ok;
  // Threads only, never a new process.
  ok = refuse(ctx.get(), "clone", EPERM, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) && ok;
  // Limits may be read, never changed.
  ok = refuse(ctx.get(), "prlimit64", EPERM, 1, SCMP_A2(SCMP_CMP_NE, 0)) && ok;
  // Rules for the same call are alternatives, so one matching flag is enough to refuse. Opening
  // with O_WRONLY | O_CREAT is refused, while O_RDONLY | O_CLOEXEC matches none of them and
  // passes. The flags are argument 1 of open but argument 2 of openat.
  for (const int flag : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
    const auto f = static_cast<scmp_datum_t>(flag);
    ok = refuse(ctx.get(), "open", EACCES, 1, SCMP_A1(SCMP_CMP_MASKED_EQ, f, f)) && ok;
    ok = refuse(ctx.get(), "openat", EACCES, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, f, f)) && ok;
  }
  if (!ok) return make_error("cannot set up the system-call filter");
  // Nothing is enforced until this load, which returns a negative errno on failure. The kernel
  // keeps its own copy, so releasing the context afterwards does not lift the filter.
  const int rc = seccomp_load(ctx.get());
  if (rc != 0)
    return make_error("cannot load the system-call filter: " + platform::os_error_text(-rc));
  return {};
}

}  // namespace

Status confine_reader() {
  // Must come first: without this flag an unprivileged process may not restrict itself with
  // Landlock.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return make_error("cannot drop new privileges: " + platform::os_error_text(errno));
  }
  restrict_file_access();
  return load_filter();
}

bool landlock_in_force() { return landlock_active; }

}  // namespace quelvora::extract
