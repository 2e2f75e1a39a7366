#!/bin/sh
# Stand-in for the board's pull_kdu_config.sh: palk runs it as
#   pull_kdu_config.sh KDU_IP TARGET_DIR
# and expects parameters.xml, axis.yml and axis_forward.yml of the sensor module in
# TARGET_DIR. Here they are copied from $PALK_KDU_CONFIG_SOURCE (a scene's
# sensor_module/kdu_<i>/); the address is only recorded, never interpreted.
#
# Every call is recorded in $PALK_KDU_CONFIG_ARGS (when set): the argument count, then
# each argument on a line of its own.
# $PALK_KDU_CONFIG_MODE: "copy" (default), "fail" (exit 1, copy nothing) or "nothing"
# (copy nothing, exit 0).
set -u

if [ -n "${PALK_KDU_CONFIG_ARGS:-}" ]; then
    printf '%s\n' "$#" "$@" >> "$PALK_KDU_CONFIG_ARGS" || exit 1
fi

case "${PALK_KDU_CONFIG_MODE:-copy}" in
    fail) exit 1 ;;
    nothing) exit 0 ;;
    copy) ;;
    *) echo "pull_kdu_config.sh: unknown PALK_KDU_CONFIG_MODE" >&2; exit 2 ;;
esac

if [ "$#" -ne 2 ]; then
    echo "usage: pull_kdu_config.sh KDU_IP TARGET_DIR" >&2
    exit 2
fi
source_dir=${PALK_KDU_CONFIG_SOURCE:-}
if [ -z "$source_dir" ]; then
    echo "pull_kdu_config.sh: PALK_KDU_CONFIG_SOURCE is not set" >&2
    exit 1
fi
for name in parameters.xml axis.yml axis_forward.yml; do
    cp -- "$source_dir/$name" "$2/$name" || exit 1
done
exit 0
