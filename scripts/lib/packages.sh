# Sourced by the scripts that change the machine (after steps.sh).
#   install_missing PACKAGE...  installs with apt-get those of the packages that
#                               are not installed yet; apt's and dpkg's output
#                               is shown only when they fail
#   enable_qemu_aarch64         has the kernel hand arm64 executables to
#                               qemu-user (qemu-user-static, binfmt-support)
# Commands that need root run through sudo unless the script is root.

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "$script_name: installing ${missing[*]}"
  quiet_step "apt-get update" $sudo apt-get update
  quiet_step "apt-get install" $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

enable_qemu_aarch64() {
  mountpoint -q /proc/sys/fs/binfmt_misc ||
    step "mount binfmt_misc" $sudo mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  [ "$(head -n 1 /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null)" = enabled ] ||
    quiet_step "register qemu-aarch64 with binfmt_misc" $sudo update-binfmts --enable qemu-aarch64
}
