# Shell helpers for the node env file, sourced by the scripts. They read the
# file by the same rules as the programs, so that a script never reports a
# value the programs would not use.

# node_env_value KEY FILE
# Prints the value of the first line that is not a comment (first non-blank
# character "#") and whose key (the text before its first "=", blanks
# trimmed) is KEY: the text after that "=", without the line's final
# carriage return and, when it holds a double quote, without its leading
# and trailing double quotes; other blanks are kept. Prints nothing when no
# line has the key. Fails when the file cannot be read or a line up to the
# match is longer than 64 KiB, as the programs do.
node_env_value() {
  LC_ALL=C awk -v key="$1" '
    function trim(text) {
      gsub(/^[ \t\r\n\v\f]+|[ \t\r\n\v\f]+$/, "", text)
      return text
    }
    length($0) > 65536 { failed = 1; exit }
    {
      line = $0
      sub(/\r$/, "", line)
      if (substr(trim(line), 1, 1) == "#") next
      eq = index(line, "=")
      if (eq == 0 || trim(substr(line, 1, eq - 1)) != key) next
      value = substr(line, eq + 1)
      if (index(value, "\"") > 0) {
        sub(/^"+/, "", value)
        sub(/"+$/, "", value)
      }
      printf "%s", value
      exit
    }
    END { exit failed }
  ' "$2"
}

# usable_address TEXT: true when TEXT is a plain IPv4 or IPv6 address (no
# blanks, ports, comments or other characters).
usable_address() {
  local text=$1
  [[ $text =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] && return 0
  [[ $text == *:*:* && $text =~ ^[0-9A-Fa-f:.]{2,45}$ ]]
}

# url_host ADDRESS: the address as the host part of a URL (IPv6 in brackets).
url_host() {
  if [[ $1 == *:* ]]; then printf '[%s]' "$1"; else printf '%s' "$1"; fi
}
