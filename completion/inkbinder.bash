# bash completion for inkbinder
_inkbinder() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
  case "$prev" in
    -o | --output)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -X '!*.[cC][bB][zZ]' -- "$cur") $(compgen -d -- "$cur"))
      return
      ;;
    -s | --series)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    local words='-o --output -s --series -h --help'
    # The options the usage text leaves out, once "--" is typed.
    [[ "$cur" == --* ]] && words+=' --all-pages --full-comicinfo'
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -X '!*.[eE][pP][uU][bB]' -- "$cur") $(compgen -d -- "$cur"))
}
complete -F _inkbinder inkbinder
