#!/usr/bin/env bash
# raw_syscalls.sh BUILD_DIR: lists the system calls that code outside
# src/platform makes itself instead of through the platform's table or a
# platform helper, and fails when one of them is not a deliberate exception.
#
# It reads the compiled objects, not the sources: `nm -u` names every C
# library function an object calls, so a method that happens to be called
# close() or write() is not mistaken for the system call, and a call hidden
# behind a macro is still seen. The exceptions are the rows of the table
# "Deliberate exceptions" in src/platform/README.md: | `call`, ... | path | why |
# (a path ending in "/" covers the folder).
set -euo pipefail
build=$(cd "${1:?usage: raw_syscalls.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
readme=$root/src/platform/README.md

calls='open|openat|creat|close|read|write|pread|pwrite|readv|writev|flock|fcntl|ioctl|dup|dup2|dup3|
fstat|stat|lstat|fstatat|statx|statvfs|fstatvfs|access|faccessat|chmod|fchmod|chown|fchown|umask|
readlink|readlinkat|realpath|mkdir|mkdirat|rmdir|mkfifo|rename|renameat|renameat2|unlink|unlinkat|
symlink|link|truncate|ftruncate|lseek|fsync|fdatasync|syncfs|sync_file_range|copy_file_range|
posix_fallocate|fallocate|sendfile|splice|mmap|munmap|mprotect|madvise|pipe|pipe2|
chdir|fchdir|getcwd|opendir|fdopendir|readdir|closedir|scandir|
fork|vfork|execv|execve|execvp|posix_spawn|posix_spawnp|waitpid|waitid|wait|kill|killpg|
pidfd_open|pidfd_send_signal|syscall|sigaction|signal|sigprocmask|pthread_sigmask|
poll|ppoll|select|pselect|epoll_create1|epoll_ctl|epoll_wait|eventfd|timerfd_create|signalfd|
socket|socketpair|bind|listen|accept|accept4|connect|send|sendto|sendmsg|recv|recvfrom|recvmsg|
shutdown|setsockopt|getsockopt|getsockname|getpeername|
nanosleep|clock_nanosleep|usleep|sleep|isatty|tcgetattr|tcsetattr|tcgetpgrp|ttyname_r|
fopen|fdopen|freopen|dlopen|dlsym|dladdr|openlog|syslog|futex|process_vm_readv|
shm_open|shm_unlink|memfd_create|inotify_init1|inotify_add_watch|setrlimit|prctl|setsid|setpgid'
calls=$(tr -d '\n' <<<"$calls")

# "path call" for every exception row of the README's table.
exceptions() {
  sed -n '/^## Deliberate exceptions/,/^## /p' "$readme" | grep '^| `' |
    while IFS='|' read -r _ names path _; do
      path=$(xargs <<<"$path")
      for name in $(tr -d '`,' <<<"$names"); do echo "$path $name"; done
    done
}

allowed() {  # allowed SOURCE CALL
  local path name
  while read -r path name; do
    [ "$name" = "$2" ] || continue
    case $path in */) [[ $1 == "$path"* ]] && return 0 ;; *) [ "$1" = "$path" ] && return 0 ;; esac
  done <<<"$exceptions"
  return 1
}

exceptions=$(exceptions || true)
found=0
# build/src/x/CMakeFiles/t.dir/y.cpp.o -> src/x/y.cpp
sourceOf() { local s=${1#"$build"/}; s=${s/CMakeFiles\/*.dir\//}; echo "${s%.o}"; }

# The targets CMake knows now: a build directory kept across a rename of a
# library still holds the objects of its old name, which no program links.
declare -A targets=()
if [ -f "$build/CMakeFiles/TargetDirectories.txt" ]; then
  while IFS= read -r dir; do targets[$dir]=1; done <"$build/CMakeFiles/TargetDirectories.txt"
fi

objects=()
while IFS= read -r object; do
  source=$(sourceOf "$object")
  [[ $source == src/platform/* ]] && continue
  [ -f "$root/$source" ] || continue  # an object left from a source since moved
  dir=${object%%.dir/*}.dir
  [ ${#targets[@]} -eq 0 ] || [ -n "${targets[$dir]:-}" ] || continue  # of a target since renamed
  objects+=("$object")
done < <(find "$build/src" -name '*.cpp.o' -path '*/CMakeFiles/*' | sort)

# One nm over all objects: "object symbol" for each system call made.
while read -r object symbol; do
  source=$(sourceOf "$object")
  if allowed "$source" "$symbol"; then continue; fi
  echo "$source: $symbol"
  found=1
done < <(nm -A -u "${objects[@]}" | sed -nE "s/^(.*\.o): +U ($calls)(64)?\$/\1 \2/p" | sort -u)
exit $found
