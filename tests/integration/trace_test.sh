#!/usr/bin/env bash
# What a script can see of its transfers, against nginx and pyftpdlib on
# loopback. The protocol dialogue on standard error (nethost -v, and
# net.trace in the Lua module): commands and replies are shown, passwords
# are not, and transfers appear as their size only. Progress: net.onprogress
# follows each transfer to its size, and a meter shows on standard error only
# when that is a terminal.
source "$(dirname "$0")/web/lib.sh"

start nginx "$work/nginx" >/dev/null
start pyftpdlib "$work/ftp" >/dev/null
http_port=$(cat "$work/nginx/http.port")
proxy_port=$(cat "$work/nginx/proxy.port")
ftp_port=$(cat "$work/ftp/ftp.port")
# Contents that must never show in a trace.
marker=CONTENTS-NOT-FOR-THE-TRACE
{ echo "$marker"; head -c 300000 /dev/zero | tr '\0' 'x'; echo; } >"$work/nginx/www/file.txt"
cp "$work/nginx/www/file.txt" "$work/upload.txt"
size=$(stat -c %s "$work/upload.txt")

cat >"$work/dialogue.lua" <<LUA
local function must(code, what) if code ~= 0 then error(what .. ": " .. code .. " " .. net.error()) end end
if arg[1] == "module" then net.trace(true) end
must(net.command("HTTP", "GET", "http://127.0.0.1:$http_port/file.txt"), "GET")
must(net.command("HTTP", "PROXY", "127.0.0.1:$proxy_port", "proxyuser", "proxypass"), "PROXY")
must(net.command("HTTP", "GET", "http://someone:url-secret@127.0.0.1:$http_port/file.txt"), "proxied GET")
must(net.command("HTTP", "PROXY", "", "", ""), "no proxy")
net.command("FTP", "USERNAME", "scriptnet")
net.command("FTP", "PASSWORD", "scriptnet-pw")
must(net.command("FTP", "LOGON", "127.0.0.1:$ftp_port"), "LOGON")
must(net.command("FTP", "UPLOAD", "$work/upload.txt", "up.txt"), "UPLOAD")
must(net.command("FTP", "DOWNLOAD", "up.txt", "$work/down.txt"), "DOWNLOAD")
must(net.command("FTP", "LOGOFF"), "LOGOFF")
LUA

expect() { # TRACE-FILE FIXED-TEXT: the trace holds the text
  grep -qF -- "$2" "$1" || { echo "trace lacks: $2"; cat "$1"; exit 1; }
}
refuse() { # TRACE-FILE FIXED-TEXT: the trace does not hold the text
  if grep -qF -- "$2" "$1"; then echo "trace shows: $2"; cat "$1"; exit 1; fi
}

"$nethost" -v "$work/dialogue.lua" 2>"$work/nethost.trace" || { cat "$work/nethost.trace"; exit 1; }
LUA_CPATH="$build_dir/?.so" lua5.4 -e 'net = require "scriptnet"' "$work/dialogue.lua" module \
  2>"$work/module.trace"
cmp -s "$work/upload.txt" "$work/down.txt" || { echo "FTP round trip differs"; exit 1; }

for trace in "$work/nethost.trace" "$work/module.trace"; do
  expect "$trace" "> GET /file.txt HTTP/1.0"
  expect "$trace" "< HTTP/1.1 200 OK"
  expect "$trace" "> GET http://someone:*****@127.0.0.1:$http_port/file.txt HTTP/1.0"
  expect "$trace" "> Authorization: *****"
  expect "$trace" "> PASS *"
  expect "$trace" "> USER scriptnet"
  expect "$trace" "< 230 "
  expect "$trace" "> STOR up.txt"
  expect "$trace" "* Sent $size bytes on socket ID"
  expect "$trace" "> RETR up.txt"
  expect "$trace" "* Received $size bytes on socket ID"
  for secret in "$marker" url-secret proxypass scriptnet-pw cHJveHl1c2VyOnByb3h5cGFzcw; do
    refuse "$trace" "$secret"
  done
  # Every line says which way it went, and a masked line's count does not
  # tell the length of what was masked.
  refuse "$trace" "* Sent 2"
  if grep -qv '^[<>*] ' "$trace"; then echo "unmarked trace line"; grep -v '^[<>*] ' "$trace"; exit 1; fi
done
cat >"$work/progress.lua" <<LUA
local size, url = $size, "http://127.0.0.1:$http_port/file.txt"
local seen = {}
local function must(code, what) if code ~= 0 then error(what .. ": " .. code .. " " .. net.error()) end end
local function followed(what, operation)
  local first, last = seen[1], seen[#seen]
  assert(first and first[1] == operation and first[2] == 0 and first[3] == -1, what .. ": start")
  assert(last[2] == size and last[3] == size, what .. ": end at " .. last[2] .. " of " .. last[3])
  for i = 2, #seen do assert(seen[i][2] >= seen[i - 1][2], what .. ": went back") end
  seen = {}
end
net.onprogress = function(operation, done, total) seen[#seen + 1] = { operation, done, total } end
must(net.command("HTTP", "DOWNLOAD", url, "$work/p1.txt"), "HTTP DOWNLOAD")
followed("HTTP DOWNLOAD", "DOWNLOAD")
net.command("FTP", "USERNAME", "scriptnet")
net.command("FTP", "PASSWORD", "scriptnet-pw")
must(net.command("FTP", "LOGON", "127.0.0.1:$ftp_port"), "LOGON")
must(net.command("FTP", "UPLOAD", "$work/upload.txt", "p2.txt"), "FTP UPLOAD")
followed("FTP UPLOAD", "UPLOAD")
must(net.command("FTP", "DOWNLOAD", "p2.txt", "$work/p3.txt"), "FTP DOWNLOAD")
followed("FTP DOWNLOAD", "DOWNLOAD")
-- An error in the handler ends nothing early: it is raised once the command is done.
net.onprogress = function() error("handler failed") end
local ok, err = pcall(net.command, "HTTP", "DOWNLOAD", url, "$work/p4.txt")
assert(not ok and err:find("handler failed"), "handler error: " .. tostring(err))
net.onprogress = nil
must(net.command("HTTP", "DOWNLOAD", url, "$work/p5.txt"), "DOWNLOAD without a handler")
LUA
"$nethost" "$work/progress.lua" 2>"$work/progress.err" || { cat "$work/progress.err"; exit 1; }
[ ! -s "$work/progress.err" ] || { echo "output on standard error that is no terminal:"; cat "$work/progress.err"; exit 1; }
for n in 1 3 4 5; do cmp -s "$work/upload.txt" "$work/p$n.txt" || { echo "p$n.txt differs"; exit 1; }; done

# A terminal gets the meter, ended by a line end.
script -qec "'$nethost' -e 'net.command(\"HTTP\", \"DOWNLOAD\", \"http://127.0.0.1:$http_port/file.txt\", \"$work/p6.txt\")'" \
  /dev/null >"$work/meter.txt" </dev/null
grep -q "DOWNLOAD 293.0 KiB of 293.0 KiB (100%)" "$work/meter.txt" || { echo "no meter:"; cat -A "$work/meter.txt"; exit 1; }
echo "trace: ok"
