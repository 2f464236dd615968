# shellcheck shell=bash
# Sourced by the model scripts: fetches a pinned npm package tarball into a cache and checks it
# against its pinned SHA-512 integrity. Not a model script itself (it lives below models/).

# True when the file's SHA-512 matches the integrity string ("sha512-<base64>").
npm_integrity_ok() {
  local got
  got="sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
  [ "$got" = "$2" ]
}

# npm_fetch LABEL PACKAGE TARBALL INTEGRITY CACHE
# Leaves CACHE/TARBALL in place with the pinned integrity, fetching it when missing or wrong;
# exits the script when the fetched tarball does not match.
npm_fetch() {
  local label="$1" package="$2" tarball="$3" integrity="$4" cache="$5"
  mkdir -p "$cache"
  if [ ! -f "$cache/$tarball" ] || ! npm_integrity_ok "$cache/$tarball" "$integrity"; then
    rm -f "$cache/$tarball"
    echo "$label: fetching $package"
    # --ignore-scripts: nothing from the package runs; we only read files from it.
    (cd "$cache" && timeout 600 npm pack --silent --ignore-scripts "$package" >/dev/null)
  fi
  if ! npm_integrity_ok "$cache/$tarball" "$integrity"; then
    echo "$label: $tarball does not match its pinned integrity; removed" >&2
    rm -f "$cache/$tarball"
    exit 1
  fi
}
