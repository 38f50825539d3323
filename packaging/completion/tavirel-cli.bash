# bash completion for tavirel-cli: commands, service codes and push channel
# names (those two asked of tavirel-cli itself, over the same data directory).

_tavirel_cli_ask() {
  # $1...: a tavirel-cli command; the first column of its lines.
  local skip=0
  [[ $1 == service || $1 == push ]] && skip=1  # a header line
  "${_tavirel_cli_program}" "${_tavirel_cli_data[@]}" "$@" 2>/dev/null |
    awk -v skip="$skip" 'NR > skip { print $1 }'
}

_tavirel_cli() {
  local cur prev words cword
  _init_completion || return

  _tavirel_cli_program=${words[0]}
  _tavirel_cli_data=()
  local i command="" at=0
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --data-dir) _tavirel_cli_data=(--data-dir "${words[i + 1]}"); ((i++)) ;;
      --data-dir=*) _tavirel_cli_data=("${words[i]}") ;;
      -*) ;;
      *) command=${words[i]}; at=$i; break ;;
    esac
  done

  if [[ -z $command ]]; then
    case $prev in
      --data-dir) _filedir -d; return ;;
    esac
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '--data-dir --help --version' -- "$cur"))
    else
      COMPREPLY=($(compgen -W 'run watch push-test daemon cookie service reminder push' -- "$cur"))
    fi
    return
  fi

  local args=("${words[@]:at+1:cword-at-1}")
  local sub=${args[0]-}
  case $command in
    daemon)
      [[ $prev == --at ]] && return
      ((${#args[@]} == 0)) && COMPREPLY=($(compgen -W '--at' -- "$cur")) ;;
    cookie)
      case ${#args[@]} in
        0) COMPREPLY=($(compgen -W 'set list' -- "$cur")) ;;
        1) [[ $sub == set ]] && COMPREPLY=($(compgen -W "$(_tavirel_cli_ask cookie list)" -- "$cur")) ;;
      esac ;;
    service)
      case ${#args[@]} in
        0) COMPREPLY=($(compgen -W 'list check run' -- "$cur")) ;;
        *)
          case $sub in
            check) _filedir toml ;;
            run)
              if ((${#args[@]} == 1)); then
                COMPREPLY=($(compgen -W "$(_tavirel_cli_ask service list)" -- "$cur"))
              elif ((${#args[@]} == 2)); then
                COMPREPLY=($(compgen -W '--dry-run' -- "$cur"))
              fi ;;
          esac ;;
      esac ;;
    reminder)
      ((${#args[@]} == 0)) && COMPREPLY=($(compgen -W 'on off status' -- "$cur")) ;;
    push)
      case ${#args[@]} in
        0) COMPREPLY=($(compgen -W 'list add set on off remove test when' -- "$cur")) ;;
        1)
          case $sub in
            add)
              COMPREPLY=($(compgen -W 'serverchan pushplus bark telegram wecom dingtalk feishu
                ntfy gotify mail webhook url' -- "$cur")) ;;
            set | on | off | remove | test)
              COMPREPLY=($(compgen -W "$(_tavirel_cli_ask push list)" -- "$cur")) ;;
            when) COMPREPLY=($(compgen -W 'every needed' -- "$cur")) ;;
          esac ;;
      esac ;;
  esac
}
complete -F _tavirel_cli tavirel-cli
