# Shell helpers of the scripts that run palk from install trees (sourced, not run).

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
