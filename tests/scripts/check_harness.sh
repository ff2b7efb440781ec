# Shared by the tests of the source checks (scripts/check_layers,
# scripts/check_escapers): a copy of src/ with one planted line must make the
# check fail and name that line; the real tree must pass. Source this file
# with CHECK (the script) and REPO set, call the functions, then end with
# finish_checks.

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# fresh_tree NAME: a copy of the repository's src/ below the scratch folder;
# prints the tree's folder.
fresh_tree() {
  local tree="$scratch/$1"
  mkdir -p "$tree"
  cp -R "$REPO/src" "$tree/src"
  echo "$tree"
}

# expect_failure NAME TREE EXPECTED WHAT: the check must fail on TREE with
# EXPECTED in its report; WHAT says what was planted.
expect_failure() {
  local name=$1 tree=$2 expected=$3 what=$4
  local output status=0
  output=$(bash "$CHECK" "$tree" 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL $name: the check passed a tree where $what"
    failures=$((failures + 1))
  elif ! grep -qF -- "$expected" <<<"$output"; then
    echo "FAIL $name: the report does not name the planted line ($expected):"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# finish_checks: the real tree must pass; exits with the result.
finish_checks() {
  local output
  if output=$(bash "$CHECK" "$REPO" 2>&1); then
    echo "ok   real tree"
  else
    echo "FAIL real tree: $output"
    failures=$((failures + 1))
  fi
  exit $((failures > 0))
}
