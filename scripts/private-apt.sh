# Sourced by the scripts that fetch Debian packages for another system: private_apt FOLDER LINE
# [OPTION...] sets apt_private to the options of an apt whose sources are LINE and whose lists and
# cache live in FOLDER, so that the machine's apt set-up (sources, architectures) is left as it is,
# and reads those lists.
private_apt() {
  local folder=$1 line=$2
  shift 2
  mkdir -p "$folder/lists/partial" "$folder/cache/archives/partial"
  echo "$line" >"$folder/sources.list"
  apt_private=(-q -o Dir::Etc::SourceList="$folder/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$folder/lists" -o Dir::Cache="$folder/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)" "$@")
  apt-get "${apt_private[@]}" update >/dev/null
}
