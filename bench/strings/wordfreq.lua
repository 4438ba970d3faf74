local count = {}
for line in io.lines() do
  for w in string.gmatch(string.lower(line), "%a+") do
    count[w] = (count[w] or 0) + 1
  end
end
local keys = {}
for k in pairs(count) do keys[#keys + 1] = k end
table.sort(keys)
for _, k in ipairs(keys) do io.write(k, " ", count[k], "\n") end
