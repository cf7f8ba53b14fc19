import { beforeEach, expect, test, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';

const instances = [];
let failConstruct = false;
vi.mock('apexcharts', () => ({
  default: class {
    constructor(el, config) {
      if (failConstruct) throw new Error('no SVG here');
      this.el = el;
      this.config = config;
      this.render = vi.fn(() => Promise.resolve());
      this.updateOptions = vi.fn();
      this.updateSeries = vi.fn();
      this.destroy = vi.fn();
      instances.push(this);
    }
  },
}));

const { default: SafeApexChart } = await import('./SafeApexChart.vue');

beforeEach(() => {
  instances.length = 0;
  failConstruct = false;
});

test('renders with type, size and series, follows changes and is destroyed on unmount', async () => {
  const wrapper = mount(SafeApexChart, {
    props: { type: 'bar', height: 200, options: { chart: { id: 'c1' }, colors: ['#fff'] }, series: [{ data: [1] }] },
  });
  await flushPromises();
  expect(instances).toHaveLength(1);
  const chart = instances[0];
  expect(chart.config).toMatchObject({
    chart: { id: 'c1', type: 'bar', height: 200 },
    colors: ['#fff'],
    series: [{ data: [1] }],
  });
  expect(chart.render).toHaveBeenCalled();
  await wrapper.setProps({ series: [{ data: [1, 2] }] });
  expect(chart.updateSeries).toHaveBeenCalledWith([{ data: [1, 2] }]);
  await wrapper.setProps({ type: 'line' });
  expect(chart.updateOptions.mock.calls.at(-1)[0].chart.type).toBe('line');
  wrapper.unmount();
  expect(chart.destroy).toHaveBeenCalled();
});

test('a chart library failure leaves an empty box instead of breaking the page', async () => {
  failConstruct = true;
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const wrapper = mount(SafeApexChart, { props: { series: [] } });
  await flushPromises();
  expect(wrapper.find('.safe-apex-chart__failed').exists()).toBe(true);
  expect(warn).toHaveBeenCalled();
});
