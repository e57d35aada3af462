// A stand-in for the charts library's loader, served by the hub itself so the chart pages can be
// drawn without the internet. It keeps the calls the chart pages make (google.charts.load,
// google.setOnLoadCallback, google.visualization.arrayToDataTable and LineChart) and draws a
// plain SVG polyline. Like the real loader it calls back only after the page's script has run.
(function () {
  'use strict';
  var kSvg = 'http://www.w3.org/2000/svg';
  var loaded = false;
  var waiting = [];

  function runWaiting() {
    var callbacks = waiting;
    waiting = [];
    callbacks.forEach(function (callback) {
      callback();
    });
  }

  function setOnLoadCallback(callback) {
    if (typeof callback !== 'function') throw new TypeError('callback is not a function');
    waiting.push(callback);
    if (loaded) setTimeout(runWaiting, 0);
  }

  function DataTable(rows) {
    if (!Array.isArray(rows) || rows.length < 1) {
      throw new Error('a data table needs a heading row');
    }
    this.columns = rows[0];
    this.rows = rows.slice(1);
  }

  function LineChart(container) {
    if (!container) throw new Error('the chart has no container');
    this.container = container;
  }

  LineChart.prototype.draw = function (data, options) {
    options = options || {};
    var width = options.width || 400;
    var height = options.height || 200;
    var values = data.rows.map(function (row) {
      return Number(row[1]);
    });
    var low = Math.min.apply(null, values.concat([0]));
    var high = Math.max.apply(null, values.concat([1]));
    var points = values.map(function (value, i) {
      var x = values.length > 1 ? (i * (width - 20)) / (values.length - 1) + 10 : width / 2;
      var y = height - 30 - ((value - low) * (height - 60)) / (high - low || 1);
      return x.toFixed(1) + ',' + y.toFixed(1);
    });

    var svg = document.createElementNS(kSvg, 'svg');
    svg.setAttribute('width', String(width));
    svg.setAttribute('height', String(height));
    var title = document.createElementNS(kSvg, 'text');
    title.setAttribute('x', '10');
    title.setAttribute('y', '20');
    title.textContent = options.title || '';
    svg.appendChild(title);
    var line = document.createElementNS(kSvg, 'polyline');
    line.setAttribute('points', points.join(' '));
    line.setAttribute('fill', 'none');
    line.setAttribute('stroke', '#1e5aa8');
    svg.appendChild(line);
    this.container.appendChild(svg);

    window.stubChart = { columns: data.columns, rows: data.rows, options: options };
  };

  window.google = {
    charts: {
      // Like the real library, the callbacks run once the document is there, not before.
      load: function () {
        var ready = function () {
          loaded = true;
          runWaiting();
        };
        if (document.readyState === 'loading') {
          document.addEventListener('DOMContentLoaded', ready);
        } else {
          setTimeout(ready, 0);
        }
      },
      setOnLoadCallback: setOnLoadCallback
    },
    setOnLoadCallback: setOnLoadCallback,
    visualization: {
      arrayToDataTable: function (rows) {
        return new DataTable(rows);
      },
      LineChart: LineChart
    }
  };
})();
