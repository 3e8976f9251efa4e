# Reads ctest's output and prints every test that failed and then passed on its rerun (ctest --repeat
# until-pass), one name a line. ctest prints one result line per run of a test:
#   "12/340 Test #12: Suite.Name ........***Failed    1.02 sec" and later "   Test #12: Suite.Name ...   Passed"
# A parameterised test's line carries its parameter between the name and the dots ("  # GetParam() = true").
match($0, /Test +#[0-9]+: [^ ]+ /) {
    name = substr($0, RSTART, RLENGTH)
    sub(/^Test +#[0-9]+: /, "", name)
    sub(/ $/, "", name)
    result = substr($0, RSTART + RLENGTH)
    if (result ~ / +Passed +[0-9.]+ sec/) {
        passed[name] = 1
    } else if (result !~ /Skipped|Disabled/) {
        failed[name] = 1
        delete passed[name]
    }
}
END {
    for (name in failed) if (name in passed) print name
}
