// What the example pages share: report(text) shows a step in the page's #state line and writes
// it through Tavrix.debug as "EXAMPLE <name> <text>" (config.ini's use-tavrix-debug-print =
// yes puts it in the box's log, where the box tests read it) and to the console.
function exampleReporter(name) {
  return function (text) {
    document.getElementById('state').textContent = text;
    if (window.Tavrix && Tavrix.debug) Tavrix.debug('EXAMPLE ' + name + ' ' + text);
    console.log(name + ' example: ' + text);
  };
}
