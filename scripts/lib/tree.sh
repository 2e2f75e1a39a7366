# Shell helpers of the scripts that run palk and the framework demonstration (sourced, not
# run).

# Waits up to $2 tenths of a second for the text $1 in the file $3.
wait_for() {
  local i
  for i in $(seq "$2"); do
    grep -qF -- "$1" "$3" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A value of a tree's tree.json (numbers and plain strings): tree_value TREE KEY.
tree_value() { sed -n "s/^ *\"$2\" *: *\"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}$/\1/p" "$1/tree.json" | head -n 1; }

# Waits up to $2 tenths of a second for the process $1, a child of this shell, to end, and
# sets ENDED_STATUS to its exit status. One still running then is said to have outlived
# the bound ($3 names it) and is ended with SIGKILL: ENDED_STATUS is 1 and the function
# fails. end_within PID TENTHS NAME
end_within() {
  local i
  ENDED_STATUS=0
  for i in $(seq "$2"); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "$3 did not end within $(($2 / 10)) s; ending it with SIGKILL"
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    ENDED_STATUS=1
    return 1
  fi
  wait "$1" || ENDED_STATUS=$?
}
