# the listener takes the first UDP port from 4200 that no other program holds
port=""
for candidate in $(seq 4200 4299); do
  "$bin/netpeer" --listen "$candidate" --once > netpeer.out 2> netpeer.err &
  listener=$!
  for _ in $(seq 100); do
    grep -q listening netpeer.err && break
    kill -0 "$listener" 2> /dev/null || break
    sleep 0.05
  done
  if grep -q listening netpeer.err; then port=$candidate; break; fi
  wait "$listener" || true
done
if [ -z "$port" ]; then echo "no free UDP port from 4200 to 4299" >&2; exit 1; fi
printf 'hello from netpeer\nsecond line\n' | "$bin/netpeer" --connect "127.0.0.1:$port"
wait "$listener"
