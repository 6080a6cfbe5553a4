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
  # The options without a short letter are offered once "--" is typed.
  if [[ "$cur" == --* ]]; then
    COMPREPLY=($(compgen -W '--output --series --help --all-pages --full-comicinfo' -- "$cur"))
    return
  fi
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W '-o --output -s --series -h --help' -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -X '!*.[eE][pP][uU][bB]' -- "$cur") $(compgen -d -- "$cur"))
}
complete -F _inkbinder inkbinder
