#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
"""Pushes an update to the instruments a machine reaches, with tavSend, as one rollout."""

DOCUMENTATION = r"""
module: tavsend_push
short_description: Push an update package to instruments with tavSend
description:
  - Runs C(tavSend push --format json) on the machine the task runs on (the site machine that
    reaches the instruments) and returns each instrument's outcome.
  - C(changed) is true when any instrument took the update; the task fails when the rollout did
    (tavSend's exit code is not 0), and its result says why it ended.
options:
  payload:
    description: The payload to build the package from while it is sent.
    type: path
  package:
    description: A package made before with C(tavSend pack), sent as it is. Give this or payload.
    type: path
  hosts:
    description: The instruments, as tavSend takes them (address, name, HOST:PORT).
    type: list
    elements: str
    default: []
  hosts_file:
    description: A tavSend hosts file, one host a line, each optionally with its identity.
    type: path
  instrument:
    description: The identity the package names (tavSend's --instrument).
    type: str
  canary:
    description: Push the first N hosts first; the others start only once all of them took it.
    type: int
  max_failures:
    description: Start no more hosts once N did not take it, or P% of those that ended ("5%").
    type: str
  rate:
    description: At most N hosts started a minute ("30/min").
    type: str
  retry:
    description: Try a host again up to N times when the network failed.
    type: int
  state:
    description: The record that lets a repeated run skip the instruments that took the package.
    type: path
  parallel:
    description: Hosts pushed at once.
    type: int
  timeout:
    description: tavSend's --timeout, in seconds.
    type: int
  executable:
    description: The tavSend to run.
    type: str
    default: tavSend
"""

RETURN = r"""
instruments:
  description: One object per instrument, the fields of tavSend's --format json.
  type: list
  elements: dict
summary:
  description: The run's summary object (hosts, succeeded, failed, not_started, skipped, ended).
  type: dict
ended:
  description: Why the rollout ended - done, canary, failure-limit, signal.
  type: str
rc:
  description: tavSend's exit code.
  type: int
"""

import json

from ansible.module_utils.basic import AnsibleModule

# Module options that become one tavSend option with a value each.
VALUED_OPTIONS = [
    ("package", "--package"),
    ("hosts_file", "--hosts"),
    ("instrument", "--instrument"),
    ("canary", "--canary"),
    ("max_failures", "--max-failures"),
    ("rate", "--rate"),
    ("retry", "--retry"),
    ("state", "--state"),
    ("parallel", "--parallel"),
    ("timeout", "--timeout"),
]


def command_line(module):
    params = module.params
    executable = module.get_bin_path(params["executable"], required=True)
    command = [executable, "push", "--format", "json"]
    for name, option in VALUED_OPTIONS:
        if params[name] is not None:
            command += [option, str(params[name])]
    if params["payload"] is not None:
        command.append(params["payload"])
    # After "--", a host is never taken for an option.
    return command + ["--"] + params["hosts"]


def parse_lines(text):
    instruments, summary = [], {}
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            record = json.loads(line)
        except ValueError:
            continue
        if record.get("type") == "host":
            instruments.append(record)
        elif record.get("type") == "summary":
            summary = record
    return instruments, summary


def main():
    module = AnsibleModule(
        argument_spec=dict(
            payload=dict(type="path"),
            package=dict(type="path"),
            hosts=dict(type="list", elements="str", default=[]),
            hosts_file=dict(type="path"),
            instrument=dict(type="str"),
            canary=dict(type="int"),
            max_failures=dict(type="str"),
            rate=dict(type="str"),
            retry=dict(type="int"),
            state=dict(type="path"),
            parallel=dict(type="int"),
            timeout=dict(type="int"),
            executable=dict(type="str", default="tavSend"),
        ),
        required_one_of=[("payload", "package"), ("hosts", "hosts_file")],
        mutually_exclusive=[("payload", "package")],
        supports_check_mode=False,
    )
    command = command_line(module)
    rc, out, err = module.run_command(command)
    instruments, summary = parse_lines(out)
    result = dict(
        changed=any(item.get("exit_code") == 0 for item in instruments),
        instruments=instruments,
        summary=summary,
        ended=summary.get("ended"),
        rc=rc,
        cmd=command,
        stderr=err,
    )
    if rc != 0:
        why = summary.get("error") or err.strip().splitlines()[-1:] or ["tavSend failed"]
        if isinstance(why, list):
            why = why[0]
        result["msg"] = "tavSend exited with %d (%s): %s" % (
            rc, summary.get("outcome", "unknown"), why)
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
