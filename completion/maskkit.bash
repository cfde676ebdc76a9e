# bash completion for maskkit: commands, options, filter names from `maskkit list`, each
# filter's --set names and choices, and image files by the formats the program reads. Installed
# as PREFIX/share/bash-completion/completions/maskkit (bash-completion loads it on first use);
# also works when sourced alone (bash --norc). Relies only on bash 4 and the maskkit program
# named on the line (or on PATH).

# The image formats the program reads, as extensions (lower case; matched in any case).
# Add jpg, jpeg, webp here when the program reads them.
_maskkit_image_exts="tif tiff png jpg jpeg webp"

# The options of each command, and those of them that take a value.
_maskkit_options_run="--set --mask --rect --prefs --plugins --force --compress --quality --format --memory --threads --quiet --progress --out-dir --jobs --from-list --help"
_maskkit_options_list="--plugins --prefs --help"
_maskkit_options_prefs="--set-log --clear-log --prefs --help"
_maskkit_options_second="--export --depth --force --prefs --help"
_maskkit_valued="-s --set -m --mask -r --rect -p --prefs -P --plugins --compress --quality --format --memory --threads -o --out-dir -j --jobs --from-list -l --set-log -e --export -d --depth"

# `maskkit list` of the program on the line, with its --plugins folder.
_maskkit_list() {
  local program=$1 plugins=$2
  command -v "$program" >/dev/null 2>&1 || program=maskkit
  if [[ -n $plugins ]]; then "$program" list --plugins "$plugins" 2>/dev/null
  else "$program" list 2>/dev/null; fi
}

# Image files and folders starting with $1.
_maskkit_image_files() {
  local f ext e
  while IFS= read -r f; do
    if [[ -d $f ]]; then COMPREPLY+=("$f"); continue; fi  # -o filenames marks it
    ext=${f##*.}; ext=${ext,,}
    [[ $f == *.* ]] || continue
    for e in $_maskkit_image_exts; do
      [[ $ext == "$e" ]] && { COMPREPLY+=("$f"); break; }
    done
  done < <(compgen -f -- "$1")
}

_maskkit() {
  COMPREPLY=()
  # The words as the user typed them: bash splits NAME=VALUE at '=' (COMP_WORDBREAKS); join the
  # pieces again, keeping which joined word the cursor is in.
  local -a words=()
  local i raw cword=0 joined=0
  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do
    raw=${COMP_WORDS[i]}
    if ((i > 0)) && [[ $raw == "=" || ${COMP_WORDS[i - 1]} == "=" ]] && ((${#words[@]} > 0)); then
      words[${#words[@]} - 1]+=$raw
      joined=1
    else
      words+=("$raw")
      joined=0
    fi
    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  local cur=${words[cword]} prev=""
  ((cword > 0)) && prev=${words[cword - 1]}
  local program=${words[0]}

  # The command, its plug-in folder and its positional arguments before the cursor.
  local command="" plugins="" filter="" w
  local -a positional=()
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    if [[ -z $command ]]; then
      [[ $w != -* ]] && command=$w
      continue
    fi
    case $w in
      -P | --plugins) plugins=${words[i + 1]} ;;
      --plugins=*) plugins=${w#*=} ;;
    esac
    if [[ " $_maskkit_valued " == *" $w "* ]]; then ((i++)); continue; fi
    [[ $w == -* && $w != "-" ]] && continue
    positional+=("$w")
  done
  [[ $command == run && ${#positional[@]} -gt 0 ]] && filter=${positional[0]}
  # A filter named after the cursor also says which settings apply.
  if [[ $command == run && -z $filter ]]; then
    for ((i = cword + 1; i < ${#words[@]}; i++)); do
      w=${words[i]}
      if [[ " $_maskkit_valued " == *" $w "* ]]; then ((i++)); continue; fi
      [[ $w == -* ]] && continue
      filter=$w
      break
    done
  fi

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "run list prefs second" -- "$cur")
    fi
    return 0
  fi

  # A value for the option before the cursor.
  case $prev in
    -s | --set)
      local list names value
      list=$(_maskkit_list "$program" "$plugins")
      if [[ $cur == *=* ]]; then
        # The choices of NAME: what follows '=' is completed on its own (bash's word is after '=').
        local name=${cur%%=*}
        value=$(printf '%s\n' "$list" | awk -v f="$filter" -v n="$name" '
          /^[^ ]/ { here = (f == "" || $1 == f) }
          here && index($0, "--set " n "=") { s = $0; sub(/.*--set [^=]*=/, "", s); sub(/ .*/, "", s); print s; exit }')
        if [[ $value == *"|"* ]]; then
          mapfile -t COMPREPLY < <(compgen -W "${value//|/ }" -- "${cur#*=}")
          # bash replaces only the part after '=' when it split there; else the whole word.
          ((joined)) || COMPREPLY=("${COMPREPLY[@]/#/$name=}")
        fi
      else
        names=$(printf '%s\n' "$list" | awk -v f="$filter" '
          /^[^ ]/ { here = (f == "" || $1 == f) }
          here && /--set / { s = $0; sub(/.*--set /, "", s); sub(/=.*/, "=", s); print s }' | sort -u)
        mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
        type compopt >/dev/null 2>&1 && compopt -o nospace 2>/dev/null
      fi
      return 0 ;;
    -m | --mask | -e | --export)
      _maskkit_image_files "$cur"
      type compopt >/dev/null 2>&1 && compopt -o filenames 2>/dev/null
      return 0 ;;
    -p | --prefs | -P | --plugins | -o | --out-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      type compopt >/dev/null 2>&1 && compopt -o filenames 2>/dev/null
      return 0 ;;
    -l | --set-log | --from-list)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      type compopt >/dev/null 2>&1 && compopt -o filenames 2>/dev/null
      return 0 ;;
    --compress) mapfile -t COMPREPLY < <(compgen -W "none lzw deflate packbits" -- "$cur"); return 0 ;;
    --format) mapfile -t COMPREPLY < <(compgen -W "tiff png jpeg webp" -- "$cur"); return 0 ;;
    -d | --depth) mapfile -t COMPREPLY < <(compgen -W "8 16" -- "$cur"); return 0 ;;
    -r | --rect | --quality | --memory | --threads | -j | --jobs) return 0 ;;
  esac

  if [[ $cur == -* ]]; then
    local options=_maskkit_options_$command
    mapfile -t COMPREPLY < <(compgen -W "${!options}" -- "$cur")
    return 0
  fi
  if [[ $command == run && ${#positional[@]} -eq 0 ]]; then
    local filters
    filters=$(_maskkit_list "$program" "$plugins" | awk '/^[^ ]/ { print $1 }')
    mapfile -t COMPREPLY < <(compgen -W "$filters" -- "$cur")
    return 0
  fi
  if [[ $command == run ]]; then
    _maskkit_image_files "$cur"
    type compopt >/dev/null 2>&1 && compopt -o filenames 2>/dev/null
  fi
  return 0
}
complete -F _maskkit maskkit
