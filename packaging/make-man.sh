#!/bin/sh
# Writes a program's man page from its --help text, so the page cannot drift from the options
# the program lists: the usage lines become the synopsis, the prose the description, the
# two-space-indented option table the options; NAME.extra (hand-written roff) follows.
# usage: make-man.sh PROGRAM NAME SUMMARY VERSION EXTRA OUT
set -eu
program=$1 name=$2 summary=$3 version=$4 extra=$5 out=$6

help=$("$program" --help)
upper=$(printf '%s' "$name" | tr 'a-z' 'A-Z')
{
    printf '.TH %s 1 "" "%s %s" "User Commands"\n' "$upper" "$name" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
    printf '%s\n' "$help" | awk -v name="$name" '
        function roff(text) {
            gsub(/\\/, "\\e", text)
            gsub(/-/, "\\-", text)
            if (text ~ /^[.\047]/) text = "\\&" text
            return text
        }
        # Option names bold, their arguments italic.
        function term(text,   n, i, words, line) {
            n = split(text, words, " ")
            line = ""
            for (i = 1; i <= n; i++)
                line = line (i > 1 ? " " : "") (words[i] ~ /^-/ ? "\\fB" : "\\fI") roff(words[i]) "\\fR"
            return line
        }
        NR == 1 {
            if ($0 !~ /^usage: /) { print "make-man: --help does not start with usage:" > "/dev/stderr"; exit 1 }
            print ".SH SYNOPSIS"
            print ".nf"
            sub(/^usage: /, "")
            state = "synopsis"
        }
        state == "synopsis" {
            line = $0
            sub(/^ +/, "", line)
            if (line ~ ("^" name "( |$)")) {
                print "\\fB" roff(name) "\\fR" roff(substr(line, length(name) + 1))
                next
            }
            print ".fi"
            print ".SH DESCRIPTION"
            state = "description"
        }
        /^  -/ {
            if (!optionsStarted) { print ".SH OPTIONS"; optionsStarted = 1 }
            line = substr($0, 3)
            gap = index(line, "  ")
            print ".TP"
            if (gap) {
                print term(substr(line, 1, gap - 1))
                text = substr(line, gap)
                sub(/^ +/, "", text)
                print roff(text)
            } else {
                print term(line)
            }
            state = "option"
            next
        }
        state == "option" && /^    / {
            line = $0
            sub(/^ +/, "", line)
            print roff(line)
            next
        }
        /^$/ { if (state != "description" || printed) paragraph = 1; next }
        {
            if (state == "option") { paragraph = 1; state = "description" }
            if (paragraph) { print ".PP"; paragraph = 0 }
            print roff($0)
            printed = 1
        }
        END { if (state == "synopsis") print ".fi" }
    '
    cat "$extra"
} > "$out.tmp"
mv "$out.tmp" "$out"
