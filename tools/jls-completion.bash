# bash completion for jls. Install as /usr/share/bash-completion/completions/jls, or source it.
# Works with plain bash; the bash-completion package, when present, adds its file-name
# handling (quoting, ~ and variables).
_jls_files()
{
    # $1: directories only (-d) or an extended glob of extensions, as _filedir takes them.
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    local IFS=$'\n'
    if [[ $1 == -d ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    compopt -o filenames 2>/dev/null
}

_jls()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        encode | decode | info | bench | test)
            command=${words[i]}
            break
            ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'encode decode info bench test --help --version --verbose' -- "$cur"))
        return
    fi

    case $prev in
    -o | --output-dir | --base)
        _jls_files -d
        return
        ;;
    --files-from | --manifest)
        _jls_files
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W 'pgm pnm pam png' -- "$cur"))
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
    --near | --t1 | --t2 | --t3 | --reset | --restart | --maxval | --max-pixels | -j | --jobs | --repeat | --threads | \
        --include | --exclude)
        return
        ;;
    esac

    local options
    case $command in
    encode)
        options='--near --ilv --t1 --t2 --t3 --reset --restart --color-transform --maxval --drop-alpha --max-pixels
                 -o --output-dir -r --recursive -L --follow-links --include --exclude --files-from -0 --null
                 --base -f --force --skip-existing --checksum --keep-extension --verify --rm -n --dry-run
                 --manifest --no-keep -j --jobs --threads --json -q --quiet -v --verbose -h --help'
        ;;
    decode)
        options='--max-pixels -o --output-dir --format --scale -r --recursive -L --follow-links --include
                 --exclude --files-from -0 --null --base -f --force --skip-existing --checksum --keep-extension
                 -n --dry-run --no-keep -j --jobs --threads --json -q --quiet -v --verbose -h --help'
        ;;
    info)
        options='-r --recursive -L --follow-links --include --exclude --files-from -0 --null --json -q --quiet
                 --verbose -h --help'
        ;;
    bench)
        options='--near --ilv --color-transform --drop-alpha --max-pixels --threads --repeat -q --quiet --verbose
                 -h --help'
        ;;
    test)
        options='-r --recursive -L --follow-links --include --exclude --files-from -0 --null --manifest
                 -j --jobs --threads --json -q --quiet -v --verbose -h --help'
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
    encode | bench) _jls_files '@(pgm|ppm|pnm|pam|pbm|png|tif|tiff|PGM|PPM|PNM|PAM|PBM|PNG|TIF|TIFF|jls|JLS)' ;;
    decode) _jls_files '@(jls|JLS|pgm|ppm|pnm|pam|png)' ;;
    info | test) _jls_files '@(jls|JLS)' ;;
    esac
} && complete -F _jls jls
