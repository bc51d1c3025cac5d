# Sourced by the survey benchmarks: make_pair NAME FILES FOLDERS makes BENCH_DIR/NAME/A and B with
# the survey driver ($driver) once; later runs reuse them.
make_pair() {
    local dir="$BENCH_DIR/$1" files="$2" folders="$3"
    if [ ! -f "$dir/.complete" ]; then
        rm -rf "$dir"
        echo "generating $files files in $folders folders under $dir ..." >&2
        "$driver" --generate "$dir" "$files" "$folders" 1
        touch "$dir/.complete"
    fi
}
