// The local chart loader: the calls that the hub's chart pages make on the public charts loader
// (google.charts.load, google.setOnLoadCallback, google.visualization.arrayToDataTable and
// LineChart with its title, width and height options), answered by the dygraphs library that
// lies beside this file in the data folder ("dygraph.min.js", "dygraph.min.css"). A site points
// its chart_loader setting at this file and its chart pages draw without the internet.
//
// The first column of a data table holds the row labels (the date and time of a reading) and is
// drawn as the public library draws a text column: one evenly spaced step per row, each step
// labelled with its row's text. The other columns are the lines.
(function () {
  'use strict';

  var kLibrary = 'dygraph.min.js';
  var kStyles = 'dygraph.min.css';
  // Room for a label such as "13/12/2026 04:10:00" under the chart.
  var kLabelWidth = 130;
  var kLabelSpacing = 160;
  // The look of the public library's line charts: its first line colours, lines 2 pixels wide.
  var kColours = ['#3366cc', '#dc3912', '#ff9900', '#109618', '#990099', '#0099c6'];
  var kFont = 'Arial, Helvetica, sans-serif';

  // The address this file was loaded from: the library lies beside it.
  var here = (function () {
    if (document.currentScript && document.currentScript.src) return document.currentScript.src;
    var scripts = document.getElementsByTagName('script');
    return scripts.length ? scripts[scripts.length - 1].src : document.baseURI;
  })();

  var loading = false;
  var loaded = false;
  var waiting = [];
  var drawn = [];

  function escapeHtml(text) {
    return String(text)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  // Each callback on its own: one that fails does not keep the others from running.
  function runWaiting() {
    var callbacks = waiting;
    waiting = [];
    callbacks.forEach(function (callback) {
      try {
        callback();
      } catch (e) {
        setTimeout(function () {
          throw e;
        }, 0);
      }
    });
  }

  function whenDocumentReady(then) {
    if (document.readyState === 'loading') {
      document.addEventListener('DOMContentLoaded', then);
    } else {
      setTimeout(then, 0);
    }
  }

  // Fetches the library and its styles once; the callbacks run when both have come (or failed)
  // and the document is there, never before the page's own script has run.
  function load() {
    if (loading) return;
    loading = true;
    var parent = document.head || document.documentElement;
    var pending = 2;
    var arrived = function () {
      pending -= 1;
      if (pending > 0) return;
      whenDocumentReady(function () {
        loaded = true;
        runWaiting();
      });
    };

    var styles = document.createElement('link');
    styles.rel = 'stylesheet';
    styles.href = new URL(kStyles, here).href;
    styles.onload = arrived;
    styles.onerror = arrived;
    parent.appendChild(styles);

    var library = document.createElement('script');
    library.src = new URL(kLibrary, here).href;
    library.onload = arrived;
    library.onerror = function () {
      if (window.console) console.error('chart loader: ' + library.src + ' could not be loaded');
      arrived();
    };
    parent.appendChild(library);
  }

  function setOnLoadCallback(callback) {
    if (typeof callback !== 'function') throw new TypeError('the callback is not a function');
    waiting.push(callback);
    if (loaded) {
      setTimeout(runWaiting, 0);
    } else {
      load();
    }
  }

  // A data table: the first row names the columns, the others are the data rows.
  function DataTable(rows) {
    if (!Array.isArray(rows) || rows.length < 1 || !Array.isArray(rows[0])) {
      throw new Error('a data table needs a heading row');
    }
    this.columns = rows[0].map(String);
    this.rows = rows.slice(1).map(function (row) {
      if (!Array.isArray(row)) throw new Error('a data row is not a list of values');
      return row.slice(0, rows[0].length);
    });
  }
  DataTable.prototype.getNumberOfColumns = function () {
    return this.columns.length;
  };
  DataTable.prototype.getNumberOfRows = function () {
    return this.rows.length;
  };
  DataTable.prototype.getColumnLabel = function (column) {
    return this.columns[column];
  };
  DataTable.prototype.getValue = function (row, column) {
    var value = this.rows[row][column];
    return value === undefined ? null : value;
  };

  // Column names as the library wants them: every one different.
  function distinctNames(columns) {
    var seen = {};
    return columns.map(function (name) {
      var unique = name;
      for (var n = 2; Object.prototype.hasOwnProperty.call(seen, unique); n += 1) {
        unique = name + ' (' + n + ')';
      }
      seen[unique] = true;
      return unique;
    });
  }

  function LineChart(container) {
    if (!container) throw new Error('the chart has no container');
    this.container = container;
    this.chart = null;
  }

  LineChart.prototype.draw = function (data, options) {
    options = options || {};
    var container = this.container;
    if (this.chart) this.chart.destroy();
    this.chart = null;
    while (container.firstChild) container.removeChild(container.firstChild);
    if (typeof window.Dygraph !== 'function') {
      container.textContent = 'The chart library ' + kLibrary + ' could not be loaded.';
      return;
    }

    var width = Number(options.width) > 0 ? Number(options.width) : 400;
    var height = Number(options.height) > 0 ? Number(options.height) : 200;
    var plot = document.createElement('div');
    plot.style.width = width + 'px';
    plot.style.height = height + 'px';
    plot.style.fontFamily = kFont;
    var legend = document.createElement('div');
    legend.style.textAlign = 'center';
    legend.style.fontFamily = kFont;
    legend.style.fontSize = '13px';
    legend.style.padding = '4px 0';
    container.appendChild(plot);
    container.appendChild(legend);

    var labels = data.rows.map(function (row) {
      return String(row[0]);
    });
    var points = data.rows.map(function (row, i) {
      var point = [i];
      for (var c = 1; c < data.columns.length; c += 1) {
        var value = row[c] === null || row[c] === undefined ? NaN : Number(row[c]);
        point.push(isFinite(value) ? value : null);
      }
      return point;
    });
    var labelAt = function (x) {
      return x === Math.round(x) && x >= 0 && x < labels.length ? escapeHtml(labels[x]) : '';
    };
    // Whole rows only, spaced so that the labels do not overlap.
    var rowTicker = function (low, high, pixels) {
      var room = Math.max(1, Math.floor(pixels / kLabelSpacing));
      var step = Math.max(1, Math.ceil((high - low) / room));
      var ticks = [];
      for (var x = Math.max(0, Math.ceil(low)); x <= high && x < labels.length; x += step) {
        ticks.push({ v: x, label: labelAt(x) });
      }
      return ticks;
    };

    // The library draws no empty data set: a table without rows gets one empty row.
    if (points.length === 0) {
      points.push(data.columns.map(function (name, c) {
        return c === 0 ? 0 : null;
      }));
    }

    this.chart = new window.Dygraph(plot, points, {
      labels: distinctNames(data.columns),
      title: options.title === undefined ? '' : escapeHtml(options.title),
      width: width,
      height: height,
      legend: 'always',
      labelsDiv: legend,
      colors: kColours,
      strokeWidth: 2,
      axisLabelFontSize: 12,
      xRangePad: 8,
      axes: {
        x: {
          ticker: rowTicker,
          valueFormatter: labelAt,
          axisLabelWidth: kLabelWidth,
          drawGrid: false
        }
      }
    });
    if (drawn.indexOf(this) < 0) drawn.push(this);
  };

  LineChart.prototype.getChart = function () {
    return this.chart;
  };

  window.google = window.google || {};
  window.google.charts = {
    load: function () {
      load();
    },
    setOnLoadCallback: setOnLoadCallback
  };
  window.google.setOnLoadCallback = setOnLoadCallback;
  window.google.visualization = {
    arrayToDataTable: function (rows) {
      return new DataTable(rows);
    },
    DataTable: DataTable,
    LineChart: LineChart,
    // The charts drawn on this page, for whoever looks at it from the browser's console.
    drawnCharts: drawn
  };
})();
