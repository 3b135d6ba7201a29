#!/usr/bin/env bash
# systemd-analyze security rates the station's unit, for the instance of
# each kind of tty, at an exposure of at most 0.6 (what it is rated at
# now: a change that loosens it fails here), with the hardening that a
# station needs applied: a user of its own, not root (DynamicUser=), the
# system read-only (ProtectSystem=strict), no network, no new
# privileges.
# Usage: unit_security.sh <unit>
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
unit=$1
most=0.6
# In the C locale an applied setting's line begins with "+ ".
applied=("User=/DynamicUser= " "ProtectSystem= .*strict" "PrivateNetwork= " "NoNewPrivileges= ")

name=$(basename "$unit")
cp "$unit" "$tmp/$name"
for tty in "${instances[@]}"; do
    status=0
    out=$(systemd-analyze security --offline=yes "$tmp/${name/@./@$tty.}" 2>&1) || status=$?
    [[ $status == 0 ]] || { fail "security of the instance $tty, status $status: $out"; continue; }
    exposure=$(sed -n 's/^-> Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$out")
    [[ -n $exposure ]] || { fail "no overall exposure for $tty in: $out"; continue; }
    awk -v got="$exposure" -v most="$most" 'BEGIN { exit !(got <= most) }' \
        || fail "$tty: exposure $exposure, more than $most"
    for setting in "${applied[@]}"; do
        grep -q "^+ $setting" <<<"$out" || fail "$tty: ${setting%% *} is not applied: $(
            grep -F "${setting%% *}" <<<"$out")"
    done
done
((failures == 0)) && echo "exposure at most $most on ${instances[*]}, with ${applied[*]%% *}"
exit $((failures > 0))
