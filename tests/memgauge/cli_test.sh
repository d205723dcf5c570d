#!/bin/sh
# Runs the memgauge program as a user would and checks its exit status and
# what reaches each standard stream.
set -u
memgauge=$1
examples=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

check() {  # name expected-status expected-stdout-file expected-stderr-file -- args...
  name=$1 status=$2 want_out=$3 want_err=$4
  shift 5
  "$memgauge" "$@" >"$tmp/out" 2>"$tmp/err"
  got=$?
  if [ "$got" -ne "$status" ]; then echo "FAIL $name: status $got, want $status"; failures=$((failures + 1)); fi
  if ! cmp -s "$tmp/out" "$want_out"; then echo "FAIL $name: stdout"; cat "$tmp/out"; failures=$((failures + 1)); fi
  if ! cmp -s "$tmp/err" "$want_err"; then echo "FAIL $name: stderr"; cat "$tmp/err"; failures=$((failures + 1)); fi
}

cat >"$tmp/usage" <<'USAGE'
Usage: memgauge <json_file_or_string> [-v | --verbose]
Example: memgauge C:/temp/config.json
Also you can specify JSON string directly:
  memgauge "{\"num_rows\": 3,\"num_data_nodes\": 5,\"dist_style\": \"EVEN\",\"columns\" : [{\"notnull\": true,\"unique\": false,\"type\": \"numeric\",\"precision\": 18,\"scale\": 0,\"avg_value_length\": 0,\"cardinality\": 11}]}"
USAGE
: >"$tmp/empty"
printf '5139\n' >"$tmp/5139"
printf '67261\n' >"$tmp/67261"
{ echo; cat "$tmp/usage"; } >"$tmp/err_none"
{ echo "cannot open file: $tmp/missing.json"; cat "$tmp/usage"; } >"$tmp/err_missing"
{ printf 'parse error: syntax error at line 1 near: ,\njson_str:\n{\n'; cat "$tmp/usage"; } >"$tmp/err_parse"

# Inputs that are not plain files of a table description: a device without
# end and a file past the limit are refused at once (64 MiB), a directory
# cannot be read, an empty file does not parse; a pipe is read to its end.
limit=67108864
: >"$tmp/empty.json"
truncate -s $((limit + 1)) "$tmp/past_limit.json"
mkfifo "$tmp/pipe"
{ echo "file too large: /dev/zero (more than $limit bytes)"; cat "$tmp/usage"; } >"$tmp/err_zero"
{ echo "file too large: $tmp/past_limit.json (more than $limit bytes)"; cat "$tmp/usage"; } >"$tmp/err_past_limit"
{ echo "cannot read file: $tmp"; cat "$tmp/usage"; } >"$tmp/err_directory"
{ printf 'parse error: syntax error at line 1 near: ,\njson_str:\n\n'; cat "$tmp/usage"; } >"$tmp/err_empty"

example=$(cat "$examples/usage_example.json")
check usage-example 0 "$tmp/5139" "$tmp/empty" -- "$example"
check example-file 0 "$tmp/5139" "$tmp/empty" -- "$examples/usage_example.json"
check integers 0 "$tmp/67261" "$tmp/empty" -- "$examples/integers_1000.json"
check no-argument 255 "$tmp/empty" "$tmp/err_none" --
check empty-argument 255 "$tmp/empty" "$tmp/err_none" -- ""
check missing-file 255 "$tmp/empty" "$tmp/err_missing" -- "$tmp/missing.json"
check parse-error 255 "$tmp/empty" "$tmp/err_parse" -- "{"
check device-without-end 255 "$tmp/empty" "$tmp/err_zero" -- /dev/zero
check file-past-limit 255 "$tmp/empty" "$tmp/err_past_limit" -- "$tmp/past_limit.json"
check directory 255 "$tmp/empty" "$tmp/err_directory" -- "$tmp"
check empty-file 255 "$tmp/empty" "$tmp/err_empty" -- "$tmp/empty.json"
# The writer gives up when the program never opens the pipe.
timeout 30 sh -c 'printf "%s" "$1" >"$2"' sh "$example" "$tmp/pipe" &
check pipe 0 "$tmp/5139" "$tmp/empty" -- "$tmp/pipe"
wait

if [ "$failures" -ne 0 ]; then echo "$failures checks failed"; exit 1; fi
echo "memgauge command line: all checks passed"
