# Sourced by the whole-run scripts. make_images DIR COUNT: copies of the example images under
# distinct names; tee writes one source to many names in one process, so making them takes no
# process per file. Needs $here, the bench directory.
make_images() {  # dir count
  local dir="$1" count="$2" examples=("$here"/../examples/*.47P) e i
  mkdir -p "$dir"
  for e in "${!examples[@]}"; do
    local names=()
    for ((i = e; i < count; i += ${#examples[@]})); do names+=("$dir/$(printf 'P%05d.47P' "$i")"); done
    [ ${#names[@]} -eq 0 ] || tee "${names[@]}" < "${examples[$e]}" > /dev/null
  done
}
