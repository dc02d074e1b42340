# Timing helpers of the benchmark scripts, sourced by them.

# seconds COMMAND...: runs the command and prints its wall time in seconds.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

# The smaller of a best time so far (empty at first) and a new one.
faster() { if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc)" -eq 1 ]; then echo "$2"; else echo "$1"; fi; }
