# bash completion for sectormap: the map file first, then switch names, and
# after each switch the kind of name its arguments take.
# Installed as share/bash-completion/completions/sectormap; to try it without
# installing: source docs/sectormap.bash

_sectormap_files() {
  # $@: the extensions to offer (besides directories), or -d for directories.
  if declare -F _filedir >/dev/null; then
    if (($# > 1)); then
      local IFS='|'
      _filedir "@($*)"
    else
      _filedir "$1"
    fi
    return
  fi
  compopt -o filenames 2>/dev/null
  local IFS=$'\n' ext
  if [[ $1 == -d ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  else
    COMPREPLY=()
    for ext in "$@"; do COMPREPLY+=($(compgen -f -X "!*.$ext" -- "$cur")); done
    COMPREPLY+=($(compgen -d -- "$cur"))
  fi
  return 0
}

_sectormap() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${words[cword]}
  fi

  # Every switch, each followed by the number of arguments it takes.
  local -a arity=(/gl 1 /el 1 /gw 3 /ew 2 /rw 0 /gl16 1 /el16 1 /save 2 /info 1 /strict 0 /region 4 /resample 1)
  local -A count=()
  local -a names=()
  local j
  for ((j = 0; j < ${#arity[@]}; j += 2)); do
    count[${arity[j]}]=${arity[j + 1]}
    names+=("${arity[j]}")
  done

  if ((cword == 1)); then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '--help -h --version' -- "$cur"))
    else
      _sectormap_files mp
    fi
    return
  fi

  # Walk the switches before the word being completed, as the tool does:
  # a switch takes the words after it as its arguments, whatever they are.
  local i=2 name n
  while ((i < cword)); do
    name=${words[i]}
    n=0
    if [[ -n $name && -n ${count[$name]+set} ]]; then
      n=${count[$name]}
      if ((cword <= i + n)); then
        case "$name:$((cword - i))" in
          /gl:1 | /el:1 | /gw:1 | /ew:1) _sectormap_files bmp ;;
          /gl16:1 | /el16:1) _sectormap_files pgm png r16 raw ;;
          /info:1) _sectormap_files json ;;
          /save:1) _sectormap_files -d ;;
          /resample:1) COMPREPLY=($(compgen -W 'off nearest linear cubic' -- "$cur")) ;;
          *) COMPREPLY=() ;;  # a number or a map name
        esac
        return
      fi
    fi
    ((i += n + 1))
  done
  COMPREPLY=($(compgen -W "${names[*]}" -- "$cur"))
}

complete -F _sectormap sectormap
