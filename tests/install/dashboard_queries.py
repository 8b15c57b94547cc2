#!/usr/bin/env python3
"""The Grafana dashboard's queries as promtool files.

Usage: dashboard_queries.py DASHBOARD METRICS RULES TESTS

Checks the dashboard's shape (every panel on the dashboard's data source, every Dishward
selector filtered by the station variable) and writes, for promtool:
- RULES: one recording rule for each panel's query and for the station variable, with
  Grafana's variables given values (`promtool check rules RULES`);
- TESTS: a unit test whose series are those of METRICS, a metrics file a pass wrote, in which
  every query must return something (`promtool test rules TESTS`): one alert a query, on
  absent(query), that must not fire.
Problems with the shape go to standard error; the status is then 1.
"""
import json
import re
import sys

# Grafana's own variables, and the dashboard's, as a query with every station gets them.
VALUES = {'$__rate_interval': '5m', '$__interval': '1m', '$__range': '1h', '$station': '.*'}
SELECTOR = re.compile(r'\b(dishward_[a-z_]+)(\{[^}]*\})?')


def queries(dashboard, problems):
    """(name, query) for each panel target and for the station variable."""
    found = []
    ids = set()
    for panel in dashboard.get('panels', []):
        title = panel.get('title', '?')
        if panel.get('id') in ids:
            problems.append(f'panel "{title}": id {panel.get("id")} twice')
        ids.add(panel.get('id'))
        if panel.get('datasource', {}).get('uid') != '${datasource}':
            problems.append(f'panel "{title}": not on the data source variable')
        targets = panel.get('targets', [])
        if not targets:
            problems.append(f'panel "{title}": no query')
        for target in targets:
            found.append((f'{title} ({target.get("refId")})', target.get('expr', '')))
    variables = {v.get('name'): v for v in dashboard.get('templating', {}).get('list', [])}
    station = variables.get('station')
    if not station:
        problems.append('no template variable "station"')
    else:
        m = re.fullmatch(r'label_values\((\w+), *station\)', station.get('definition', ''))
        if not m:
            problems.append(f'variable station: query "{station.get("definition")}"')
        else:
            found.append(('variable station', f'group by (station) ({m.group(1)})'))
    for name, expr in found:
        if not expr.strip():
            problems.append(f'{name}: empty query')
        for metric, labels in SELECTOR.findall(expr):
            if name != 'variable station' and 'station=~"$station"' not in labels:
                problems.append(f'{name}: {metric} not filtered by the station variable')
    return found


def fill(expr):
    for variable, value in VALUES.items():
        expr = expr.replace(variable, value)
    return expr


def main():
    dashboard_path, metrics_path, rules_path, tests_path = sys.argv[1:5]
    problems = []
    with open(dashboard_path) as f:
        found = queries(json.load(f), problems)
    rules = [{'record': f'dashboard:query_{i}', 'expr': fill(expr)}
             for i, (_, expr) in enumerate(found)]
    alerts = [{'alert': f'Query{i}Empty', 'expr': f'absent({fill(expr)})',
               'annotations': {'summary': name}} for i, (name, expr) in enumerate(found)]
    with open(rules_path, 'w') as f:
        json.dump({'groups': [{'name': 'dashboard', 'rules': rules + alerts}]}, f, indent=1)
    # The pass's samples, held for two hours at one scrape a minute, and the exporter's own.
    series = [{'series': 'node_textfile_scrape_error{instance="bbs:9100",job="node"}',
               'values': '0x120'}]
    with open(metrics_path) as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            name, value = line.rsplit(' ', 1)
            series.append({'series': name, 'values': f'{value.strip()}x120'})
    tests = {'rule_files': [rules_path], 'evaluation_interval': '1m',
             'tests': [{'interval': '1m', 'input_series': series,
                        'alert_rule_test': [{'eval_time': '1h', 'alertname': a['alert'],
                                             'exp_alerts': []} for a in alerts]}]}
    with open(tests_path, 'w') as f:
        json.dump(tests, f, indent=1)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
