# bash completion for jls. Install as /usr/share/bash-completion/completions/jls, or source it.
_jls()
{
    local cur prev words cword
    _init_completion || return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        encode | decode | info | bench)
            command=${words[i]}
            break
            ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'encode decode info bench --help --version --verbose' -- "$cur"))
        return
    fi

    case $prev in
    -o | --output-dir | --base)
        _filedir -d
        return
        ;;
    --files-from)
        _filedir
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W 'pgm pnm png' -- "$cur"))
        return
        ;;
    --ilv)
        COMPREPLY=($(compgen -W '0 1 2' -- "$cur"))
        return
        ;;
    --color-transform)
        COMPREPLY=($(compgen -W '0 1 2 3' -- "$cur"))
        return
        ;;
    --near | --t1 | --t2 | --t3 | --reset | --restart | --maxval | --max-pixels | -j | --jobs | --repeat | --threads)
        return
        ;;
    esac

    local options
    case $command in
    encode)
        options='--near --ilv --t1 --t2 --t3 --reset --restart --color-transform --maxval --drop-alpha --max-pixels
                 -o --output-dir -r --recursive --files-from -0 --null --base -f --force
                 --skip-existing --verify --no-keep -j --jobs --threads -q --quiet --verbose -h --help'
        ;;
    decode)
        options='--max-pixels -o --output-dir --format -r --recursive --files-from -0 --null --base
                 -f --force --skip-existing --no-keep -j --jobs --threads -q --quiet --verbose -h --help'
        ;;
    info)
        options='-r --recursive --files-from -0 --null --json -q --quiet --verbose -h --help'
        ;;
    bench)
        options='--near --ilv --color-transform --drop-alpha --max-pixels --threads --repeat -q --quiet --verbose
                 -h --help'
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    encode | bench) _filedir '@(pgm|ppm|pnm|pam|png|PGM|PPM|PNM|PAM|PNG|jls|JLS)' ;;
    decode) _filedir '@(jls|JLS|pgm|ppm|pnm|png)' ;;
    info) _filedir '@(jls|JLS)' ;;
    esac
} && complete -F _jls jls
