# Sourced by the end-to-end scripts: `tarn serve -p 0` started in the background and stopped
# again. Needs $tarn, $work and a fail function.

# start_service: sets service (the pid) and url; exits 77 while the command is not built.
start_service() {
    "$tarn" serve -p 0 >"$work/serve.out" 2>"$work/serve.err" &
    service=$!
    for _ in $(seq 600); do
        [ "$(wc -l <"$work/serve.out")" -ge 1 ] && break
        if ! kill -0 "$service" 2>/dev/null; then
            service=""
            if grep -q "not built yet" "$work/serve.err"; then
                echo "skipped: tarn serve is not built yet" >&2
                exit 77
            fi
            fail "tarn serve ended: $(cat "$work/serve.err")"
        fi
        sleep 0.05
    done
    url="$(head -n 1 "$work/serve.out" | jq -er .url)" ||
        fail "no service line: $(cat "$work/serve.out") $(cat "$work/serve.err")"
}

# stop_service: POST /quit, then the service must end with exit code 0.
stop_service() {
    curl -s -X POST "${url}quit" >/dev/null || fail "POST /quit"
    local code=0
    wait "$service" || code=$?
    service=""
    [ "$code" = 0 ] || fail "tarn serve exited $code: $(cat "$work/serve.err")"
}
